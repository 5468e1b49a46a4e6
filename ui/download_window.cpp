/*
 * Runs either a whole-book download or an update of an existing book file on a worker thread, and
 * shows its progress, outcome and failed chapters in a window that deletes itself on close. Both
 * constructors build the same widgets through build() and then start a worker::Worker. The job
 * reports through the Observer and hands its result back with m_calls->run to show_end or
 * show_update_end. The Observer keeps only the newest progress under a mutex, and a window-thread
 * timer takes it. Cancel asks the job to stop; closing or destroying the window goes through
 * stop_job, which joins the worker before any member it uses is gone.
 */
#include "ui/download_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>
#include <optional>

#include "ui/gui_thread.h"
#include "ui/qt_text.h"

namespace vardelle::ui {

// Keeps the download's newest progress for the window, which shows it on a timer: a book of
// 20,000 short chapters would spend more time waiting for the window than fetching if each
// chapter were shown as it came, and an update dropped for coming too soon would leave a
// stale count on show for as long as the next chapter takes. The last chapter is shown at
// once, before the book is put in place, so that closing the window then still stops that.
class DownloadWindow::Observer : public scrape::UpdateObserver {
public:
    explicit Observer(DownloadWindow& window) : m_window(window) {}

    // The question runs on the window thread through m_calls->ask while the job waits for its
    // answer. The message gives the saved count first and the matched count second, and only Yes
    // lets the update go on.
    bool confirm_few_matches(int matched, int saved) override {
        return m_window.m_calls->ask(false, [&] {
            QMessageBox box(QMessageBox::Question, m_window.windowTitle(),
                            QString::fromUtf8("网站的章节列表只对得上书中 %1 章中的 %2 章，"
                                              "可能已不是同一本书。仍要更新吗？")
                                .arg(saved)
                                .arg(matched),
                            QMessageBox::Yes | QMessageBox::No, &m_window);
            // No is the default, so pressing Enter leaves the file unchanged.
            box.setDefaultButton(QMessageBox::No);
            return box.exec() == QMessageBox::Yes;
        });
    }

    void progress(const scrape::DownloadProgress& progress) override {
        // For example, 120 of 120 done counts as last; 0 of 0 does too, so an empty book is also
        // shown at once.
        const bool last = progress.chapters_done == progress.chapter_count;
        {
            std::lock_guard lock(m_mutex);
            m_newest = progress;
            // The last progress is marked as taken, so the timer does not show it a second time
            // after the direct call below.
            m_unshown = !last;
        }
        // Only the final progress skips the timer, so it is on show before the job goes on to put
        // the book in place.
        if (last) m_window.m_calls->run([&] { m_window.show_progress(progress); });
    }

    // The newest progress when it has not been taken yet; on the window's thread.
    std::optional<scrape::DownloadProgress> take_unshown() {
        std::lock_guard lock(m_mutex);
        // Gives nothing when no progress has come since the last take, so a timer tick leaves the
        // display as it is.
        if (!m_unshown) return std::nullopt;
        m_unshown = false;
        return m_newest;
    }

private:
    DownloadWindow& m_window;
    std::mutex m_mutex;
    scrape::DownloadProgress m_newest;
    bool m_unshown = false;
};

namespace {

QString size_text(std::uint64_t bytes) {
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1,
                                          QLocale::DataSizeTraditionalFormat);
}

}  // namespace

// The header, chapters and settings are moved into the job. The path is turned into the local
// file-name encoding with QFile::encodeName before the job gets it.
DownloadWindow::DownloadWindow(DownloadTarget target, std::vector<scrape::BookChapter> chapters,
                               scrape::DownloadSettings settings)
    : QWidget(nullptr), m_path(target.path) {
    build(QString::fromUtf8("下载《") + to_qstring(target.header.title) + QString::fromUtf8("》"),
          target.path, static_cast<int>(chapters.size()));
    m_job = worker::Worker([this, path = QFile::encodeName(target.path).toStdString(),
                            format = target.format, header = std::move(target.header),
                            chapters = std::move(chapters),
                            settings = std::move(settings)](worker::StopToken stop) {
        scrape::DownloadResult result;
        // The count is set before anything can fail, so even a failed open ends on "0 / N".
        result.progress.chapter_count = static_cast<int>(chapters.size());
        try {
            base::Expected<book::BookFile, book::FileError> file =
                book::BookFile::open(path, format, header);
            if (file) {
                // download_book writes into the opened file, reports each chapter to m_observer
                // and watches stop.
                result = scrape::download_book(chapters, *file, *m_observer, stop, settings);
            } else {
                // If the file cannot be opened, the job fails with that file error's message and
                // does not start downloading.
                result.outcome = scrape::DownloadOutcome::failed;
                result.error = file.error().message();
            }
        } catch (...) {
            // Whatever went wrong, the book file, once opened, was abandoned on the way out.
            result.outcome = scrape::DownloadOutcome::failed;
            // An exception becomes the failure text shown in the summary, and it is also reported
            // through say_failure.
            result.error = worker::exception_reason(std::current_exception());
            worker::say_failure("the download", result.error);
        }
        // The result is captured by reference and shown on the window thread.
        m_calls->run([&] { show_end(result); });
    });
}

// Nothing is known about the chapter count here, so the bar starts at 0 and its maximum comes with
// the first progress.
DownloadWindow::DownloadWindow(UpdateTarget target, scrape::DownloadSettings settings)
    : QWidget(nullptr), m_path(target.path), m_update(true) {
    build(QString::fromUtf8("更新《") + target.title + QString::fromUtf8("》"), target.path, 0);
    m_progress_label->setText(QString::fromUtf8("正在取得章节列表…"));
    m_job = worker::Worker([this, target = std::move(target),
                            settings = std::move(settings)](worker::StopToken stop) {
        // The request is built inside the job from the moved target; the title goes in as UTF-8
        // and the path in the local file-name encoding.
        scrape::UpdateRequest request;
        request.file = QFile::encodeName(target.path).toStdString();
        request.book_address = target.book_address;
        request.book_title = target.title.toStdString();
        request.site_base_url = target.site_base_url;
        request.settings = settings;
        scrape::UpdateResult result;
        try {
            result = scrape::update_book(request, *m_observer, stop);
        } catch (...) {
            // Whatever went wrong, the updated copy was abandoned on the way out.
            result.outcome = scrape::UpdateOutcome::failed;
            result.error = worker::exception_reason(std::current_exception());
            worker::say_failure("the update", result.error);
        }
        m_calls->run([&] { show_update_end(result); });
    });
}

// Both constructors call this before m_job is assigned. It has to run first because the job
// dereferences m_observer and m_calls, which are created here.
void DownloadWindow::build(const QString& caption, const QString& path, int chapter_count) {
    setObjectName(QStringLiteral("DownloadWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);
    resize(420, 300);

    auto* layout = new QVBoxLayout(this);
    auto* file = new QLabel(path, this);
    file->setTextFormat(Qt::PlainText);
    file->setWordWrap(true);
    m_progress_label = new QLabel(this);
    m_progress_label->setTextFormat(Qt::PlainText);
    m_progress_label->setObjectName(QStringLiteral("progress"));
    m_bar = new QProgressBar(this);
    // The range is kept at least 1, because a 0..0 range makes QProgressBar show a busy animation
    // instead of a bar.
    m_bar->setRange(0, std::max(1, chapter_count));
    m_bar->setValue(0);
    m_bytes_label = new QLabel(this);
    m_bytes_label->setTextFormat(Qt::PlainText);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    m_failed = new QPlainTextEdit(this);
    m_failed->setObjectName(QStringLiteral("failed"));
    m_failed->setReadOnly(true);
    m_failed->hide();
    m_cancel = new QPushButton(QString::fromUtf8("取消"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    for (QWidget* part : std::initializer_list<QWidget*>{file, m_progress_label, m_bar,
                                                         m_bytes_label, m_summary, m_failed}) {
        layout->addWidget(part);
    }
    layout->addStretch(1);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    // One button does two things: while the job runs it asks the job to stop and disables itself,
    // and once offer_to_close has relabelled it, it closes the window.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // The job ends within moments and says so itself; closing waits for nothing.
        if (m_job.running()) {
            m_job.request_stop();
            m_cancel->setEnabled(false);
        } else {
            close();
        }
    });

    // The starting zero progress is shown before the timer exists, so the labels are never blank.
    show_progress({0, chapter_count, 0});
    // m_calls is made before the Observer, which uses it from the worker thread.
    m_calls = window_calls_for(*this);
    m_observer = std::make_unique<Observer>(*this);
    m_progress_timer = new QTimer(this);
    // Each tick shows at most one progress, the newest. Progress that arrives between ticks
    // replaces the older value and is never queued.
    connect(m_progress_timer, &QTimer::timeout, this, [this] {
        if (const std::optional<scrape::DownloadProgress> progress = m_observer->take_unshown()) {
            show_progress(*progress);
        }
    });
    m_progress_timer->start(kProgressIntervalMs);
}

// Destruction stops and joins the job, so the worker never runs against members that are being
// destroyed.
DownloadWindow::~DownloadWindow() { stop_job(); }

void DownloadWindow::closeEvent(QCloseEvent* event) {
    stop_job();
    QWidget::closeEvent(event);
}

void DownloadWindow::stop_job() {
    // Released calls, aborted transfers and pauses that end at once: the job stops
    // within milliseconds and leaves no file behind.
    m_progress_timer->stop();
    // The calls are closed before the join, so a job waiting in ask or run is released instead of
    // waiting on this thread, which is itself blocked in join.
    m_calls->close();
    m_job.request_stop();
    m_job.join();
}

QString DownloadWindow::progress_text() const { return m_progress_label->text(); }
QString DownloadWindow::summary_text() const { return m_summary->text(); }
QStringList DownloadWindow::failed_chapters() const {
    // Skipping empty parts means an empty box gives an empty list, not one empty name.
    return m_failed->toPlainText().split('\n', Qt::SkipEmptyParts);
}

void DownloadWindow::show_progress(const scrape::DownloadProgress& progress) {
    m_progress_label->setText(QString::fromUtf8("下载中 %1 / %2 章")
                                  .arg(progress.chapters_done)
                                  .arg(progress.chapter_count));
    // The maximum follows each progress, because an update only learns its chapter count after
    // fetching the list.
    m_bar->setMaximum(std::max(1, progress.chapter_count));
    m_bar->setValue(progress.chapters_done);
    m_bytes_label->setText(QString::fromUtf8("已接收 ") + size_text(progress.bytes_received));
    emit progress_shown(progress.chapters_done, progress.chapter_count);
}

// The timer is stopped first; otherwise a later tick could put "downloading" text back over the
// ended text.
void DownloadWindow::show_ended(const scrape::DownloadProgress& progress) {
    m_progress_timer->stop();
    show_progress(progress);
    m_progress_label->setText((m_update ? QString::fromUtf8("更新已结束：下载了 %1 / %2 章")
                                        : QString::fromUtf8("下载已结束：下载了 %1 / %2 章"))
                                  .arg(progress.chapters_done)
                                  .arg(progress.chapter_count));
}

void DownloadWindow::show_end(const scrape::DownloadResult& result) {
    show_ended(result.progress);
    // The file counts as written only for the complete outcome. Cancelled and failed downloads say
    // that no file was written.
    const bool written = result.outcome == scrape::DownloadOutcome::complete;
    const int count = result.progress.chapter_count;
    const int failed = static_cast<int>(result.failed_chapters.size());
    if (written) {
        m_summary->setText(failed == 0 ? QString::fromUtf8("下载完成：%1 章全部保存").arg(count)
                                       : QString::fromUtf8("下载完成：%1 章中 %2 章已保存，%3 "
                                                           "章未能下载（文中已注明）：")
                                             .arg(count)
                                             .arg(count - failed)
                                             .arg(failed));
    } else if (result.outcome == scrape::DownloadOutcome::cancelled) {
        m_summary->setText(QString::fromUtf8("已取消，未写入文件"));
    } else {
        m_summary->setText(QString::fromUtf8("下载失败，未写入文件：") +
                           QString::fromLocal8Bit(result.error));
    }
    // The failed names are listed only for a written book, in which those chapters are marked as
    // missing.
    if (written && failed > 0) show_failed(result.failed_chapters);
    offer_to_close();
    // Listeners hear of the file only once it is actually in place.
    if (written) emit book_written(m_path);
}

void DownloadWindow::show_failed(const std::vector<std::string>& names) {
    QStringList shown;
    for (const std::string& name : names) shown.append(to_qstring(name));
    m_failed->setPlainText(shown.join('\n'));
    m_failed->show();
}

void DownloadWindow::offer_to_close() {
    m_cancel->setText(QString::fromUtf8("关闭"));
    m_cancel->setEnabled(true);
}

// Each nonzero plan count adds a phrase; for example, 3 added and 1 renamed reads "新增 3 章，更名 1 章".
// With no count set, the summary says only that the chapter order followed the site.
void DownloadWindow::show_update_end(const scrape::UpdateResult& result) {
    show_ended(result.download.progress);
    const scrape::UpdatePlan& plan = result.plan;
    switch (result.outcome) {
        case scrape::UpdateOutcome::updated: {
            QStringList changes;
            if (plan.added > 0) changes << QString::fromUtf8("新增 %1 章").arg(plan.added);
            if (plan.refetched > 0) {
                changes << QString::fromUtf8("重新下载 %1 章").arg(plan.refetched);
            }
            if (plan.renamed > 0) changes << QString::fromUtf8("更名 %1 章").arg(plan.renamed);
            if (plan.kept_removed > 0) {
                changes << QString::fromUtf8("保留 %1 章网站已删除的章节").arg(plan.kept_removed);
            }
            if (changes.isEmpty()) changes << QString::fromUtf8("章节顺序随网站调整");
            const int failed = static_cast<int>(result.download.failed_chapters.size());
            QString summary = QString::fromUtf8("更新完成：") + changes.join(QString::fromUtf8("，"));
            // Failed chapters are appended to the summary and listed in the box below it, as
            // show_end does for downloads.
            if (failed > 0) {
                summary += QString::fromUtf8("；%1 章未能下载（文中已注明）：").arg(failed);
                show_failed(result.download.failed_chapters);
            }
            m_summary->setText(summary);
            break;
        }
        case scrape::UpdateOutcome::up_to_date:
            m_summary->setText(QString::fromUtf8("已是最新：网站没有新的章节，文件未改动"));
            break;
        case scrape::UpdateOutcome::declined:
            m_summary->setText(QString::fromUtf8("未更新，文件保持原样"));
            break;
        case scrape::UpdateOutcome::cancelled:
            m_summary->setText(QString::fromUtf8("已取消，文件保持原样"));
            break;
        case scrape::UpdateOutcome::failed:
            m_summary->setText(QString::fromUtf8("更新失败，文件保持原样：") +
                               QString::fromUtf8(result.error));
            break;
    }
    offer_to_close();
    // book_written is emitted only for an updated outcome; up-to-date, declined, cancelled and
    // failed all leave the file untouched.
    if (result.outcome == scrape::UpdateOutcome::updated) emit book_written(m_path);
}

}  // namespace vardelle::ui
