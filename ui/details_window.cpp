#include "ui/details_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QUrl>

#include "scrape/catalogue_worker.h"
#include "scrape/chapter_text.h"
#include "ui/gui_thread.h"
#include "ui/qt_text.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"
#include "ui/window_style.h"

namespace vardelle::ui {

// Every call is carried out on the window's thread; the catalogue worker waits for each.
class DetailsWindow::Ops : public scrape::DetailsWindowOps {
public:
    Ops(DetailsWindow& window, std::function<int()> selected_hit_row)
        : m_window(window),
          m_calls(window_calls_for(window)),
          m_selected_hit_row(std::move(selected_hit_row)) {}
    void close() { m_calls->close(); }

    int selected_hit_row() override {
        return m_calls->ask(-1, [&] { return m_selected_hit_row ? m_selected_hit_row() : -1; });
    }
    void set_caption(const std::string& text) override {
        const QString caption = to_qstring(text);
        m_calls->run([&] { m_window.setWindowTitle(caption); });
    }
    void set_edit_text(scrape::DetailsEdit edit, const std::string& text) override {
        const QString value = to_qstring(text);
        m_calls->run([&] {
            QLineEdit* box = edit == scrape::DetailsEdit::title    ? m_window.m_title
                             : edit == scrape::DetailsEdit::author ? m_window.m_author
                                                                   : m_window.m_genre;
            box->setText(value);
        });
    }
    int chapter_row_count() override {
        return m_calls->ask(0, [&] { return m_window.m_chapters->rowCount(); });
    }
    int add_chapter_row(const std::string& first_cell) override {
        const QString label = to_qstring(first_cell);
        return m_calls->ask(-1, [&] { return m_window.m_chapters->add_row(label); });
    }
    void set_chapter_cell(int row, int column, const std::string& text) override {
        const QString cell = to_qstring(text);
        m_calls->run([&] { m_window.m_chapters->set_cell(row, column, cell); });
    }
    int selected_chapter_row() override {
        return m_calls->ask(-1, [&] { return m_window.m_chapters->selected_row(); });
    }
    std::string chapter_cell_text(int row, int column) override {
        return m_calls->ask(std::string(),
                            [&] { return to_gbk(m_window.m_chapters->cell_text(row, column)); });
    }
    void set_status_part(int part, const std::string& text) override {
        const QString value = to_qstring(text);
        m_calls->run([&] { m_window.m_status->set_part_text(part, value); });
    }
    // The whole row in one step on the window's thread; the texts are converted first,
    // on the worker's.
    void add_chapter(const std::string& name, const std::string& address,
                     const std::string& status) override {
        const QString name_cell = to_qstring(name);
        const QString address_cell = to_qstring(address);
        const QString status_text = to_qstring(status);
        m_calls->run([&] {
            ReportList& list = *m_window.m_chapters;
            const int row = list.add_row(QString::number(list.rowCount() + 1));
            list.set_cell(row, scrape::kChapterNameColumn, name_cell);
            list.set_cell(row, scrape::kChapterAddressColumn, address_cell);
            m_window.m_status->set_part_text(scrape::kCatalogueChapterStatusPart, status_text);
        });
    }

private:
    DetailsWindow& m_window;
    std::unique_ptr<scrape::WindowCalls> m_calls;
    std::function<int()> m_selected_hit_row;
};

namespace {

QLineEdit* add_edit(QWidget* parent, const char* name, QRect place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(place);
    return edit;
}

void add_label(QWidget* parent, const char* name, const char* text, QRect place) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setGeometry(place);
}

}  // namespace

DetailsWindow::DetailsWindow(DetailsWindowContext context, QWidget* search_window)
    : QWidget(search_window, Qt::Window), m_context(std::move(context)) {
    setObjectName(QStringLiteral("DetailsWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    fix_window_frame(*this, QSize(577, 574));
    // Modal to the search window only, so the parentless reader stays usable beside it.
    setWindowModality(Qt::WindowModal);

    auto* details_box = new QGroupBox(QString::fromUtf8("小说详情"), this);
    details_box->setObjectName(QString::fromUtf8("分组框1"));
    details_box->setGeometry(1, 0, 568, 80);
    add_label(details_box, "透明标签1", "小说名称：", QRect(7, 16, 72, 32));
    m_title = add_edit(details_box, "编辑框_小说名称", QRect(79, 20, 151, 24));
    add_label(details_box, "透明标签4", "提示：点开阅读窗口后，可在本窗口选择章节",
              QRect(271, 48, 280, 32));
    add_label(this, "透明标签2", "小说作者：", QRect(7, 46, 72, 32));
    m_author = add_edit(this, "编辑框_小说作者", QRect(81, 50, 151, 24));
    add_label(this, "透明标签3", "小说类型：", QRect(280, 16, 72, 32));
    m_genre = add_edit(this, "编辑框_小说类型", QRect(352, 20, 144, 24));

    m_chapters = new ReportList({{"序号", 50}, {"章节名称", 200}, {"章节地址", 300}}, this);
    m_chapters->setObjectName(QString::fromUtf8("超级列表框1"));
    m_chapters->setGeometry(1, 80, 568, 424);

    m_status = new StatusBar({{50, "状态"}, {120, ""}, {50, "章节"}, {0, ""}}, this);
    m_status->setObjectName(QString::fromUtf8("状态条1"));
    m_status->setGeometry(0, height() - 20, width(), 20);

    m_menu = new QMenu(QString::fromUtf8("菜单"), this);
    m_menu->setObjectName(QString::fromUtf8("菜单"));
    QAction* read = m_menu->addAction(QString::fromUtf8("在线阅读"));
    QAction* browse = m_menu->addAction(QString::fromUtf8("打开网址"));
    connect(read, &QAction::triggered, this, &DetailsWindow::read_online);
    connect(browse, &QAction::triggered, this, &DetailsWindow::open_in_browser);
    connect(m_chapters, &ReportList::double_clicked, this, &DetailsWindow::open_selected_chapter);
    connect(m_chapters, &ReportList::right_clicked, this,
            [this](const QPoint& pointer) { m_menu->popup(pointer + QPoint(3, 3)); });

    m_ops = std::make_unique<Ops>(*this, m_context.selected_hit_row);
}

DetailsWindow::~DetailsWindow() { about_to_be_destroyed(); }

scrape::DetailsWindowOps& DetailsWindow::ops() { return *m_ops; }

ReaderWindow* DetailsWindow::reader_window() const { return m_reader; }

void DetailsWindow::created() {
    if (m_worker.started()) return;
    m_worker = scrape::Worker([this](scrape::StopToken stop) {
        scrape::catalogue_worker(m_context.state, *m_ops, m_context.site,
                                 m_context.pauses.chapter_row, std::move(stop));
    });
}

bool DetailsWindow::catalogue_running() const { return m_worker.running(); }

void DetailsWindow::open_selected_chapter() {
    if (!m_reader) {
        auto* reader = new ReaderWindow();
        reader->setAttribute(Qt::WA_DeleteOnClose);
        m_reader = reader;
        // The reader's created event shows the chapter before the window appears.
        scrape::show_selected_chapter(*m_ops, reader->ops(),
                                      scrape::ChapterShowCause::reader_created);
        if (m_reader) m_reader->show();
    }
    if (m_reader) {
        scrape::show_selected_chapter(*m_ops, m_reader->ops(),
                                      scrape::ChapterShowCause::details_window);
    }
}

void DetailsWindow::read_online() {
    open_selected_chapter();
    // Asking for this window again only brings it back in front of the reader.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void DetailsWindow::open_in_browser() {
    const QString address =
        m_chapters->cell_text(m_chapters->selected_row(), scrape::kChapterAddressColumn);
    if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
}

void DetailsWindow::closeEvent(QCloseEvent* event) {
    about_to_be_destroyed();
    QWidget::closeEvent(event);
}

void DetailsWindow::about_to_be_destroyed() {
    if (m_destroying) return;
    m_destroying = true;
    if (m_reader) m_reader->close();
    // Released calls, an aborted transfer and a pause that ends at once: the worker stops
    // within milliseconds, so closing joins it right here.
    m_ops->close();
    m_worker.request_stop();
    m_worker.join();
}

}  // namespace vardelle::ui
