#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "program_fixture.h"
#include "text/codepage.h"
#include "ui/colour_picker.h"
#include "ui/qt_text.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

class ReaderWindowTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        search_for(utf8("雾港"));
        m_details = open_details(0);
        ASSERT_TRUE(m_details);
        open_chapter(*m_details, 0);
        m_reader = m_details->reader_window();
        ASSERT_TRUE(m_reader);
    }
    void TearDown() override {
        if (m_details) m_details->close();
        ProgramTest::TearDown();
    }

    QPlainTextEdit& text_area() {
        return *m_reader->findChild<QPlainTextEdit*>(utf8("编辑框_文本"));
    }
    QComboBox& sizes() { return *m_reader->findChild<QComboBox*>(utf8("组合框1")); }
    ui::ColourPicker& picker() {
        return *m_reader->findChild<ui::ColourPicker*>(utf8("颜色选择器1"));
    }
    QString label(const char* name) { return m_reader->findChild<QLabel*>(utf8(name))->text(); }
    // The colour on screen at the text area's right edge, beside the wrapped lines.
    QColor background() {
        QWidget* viewport = text_area().viewport();
        return viewport->grab().toImage().pixelColor(viewport->width() - 2, viewport->height() - 2);
    }

    void choose_size(int index) {
        // As the user does: open the drop-down and pick the item.
        sizes().showPopup();
        sizes().setCurrentIndex(index);
        emit sizes().activated(index);
        sizes().hidePopup();
    }
    void choose_colour(int swatch) {
        QTest::mouseClick(&picker(), Qt::LeftButton);
        ui::ColourPalette* palette = picker().open_palette();
        ASSERT_TRUE(palette);
        auto* button = palette->findChild<QPushButton*>(QStringLiteral("swatch%1").arg(swatch));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QPointer<ui::DetailsWindow> m_details;
    QPointer<ui::ReaderWindow> m_reader;
};

TEST_F(ReaderWindowTest, ShowsTheCleanedChapterAndItsLength) {
    const sample_site::Book& book = book_titled("雾港夜航");
    const QString name = QString::fromStdString(site().library().chapter_name(book, 1));
    EXPECT_EQ(m_reader->windowTitle(), utf8("《") + name + utf8("》在线阅读"));
    EXPECT_EQ(label("透明标签1"), m_reader->windowTitle());
    const QString text = text_area().toPlainText();
    // Every paragraph of the chapter is there, indented, one per line.
    for (const std::string& paragraph : site().library().chapter_paragraphs(book, 1)) {
        EXPECT_TRUE(text.contains(QString::fromStdString(paragraph))) << paragraph;
    }
    EXPECT_FALSE(text.contains("&nbsp;"));
    EXPECT_FALSE(text.contains("<br"));
    EXPECT_FALSE(text.contains("<script>"));
    // The length counts GBK bytes (CR LF line ends included, which the text area shows as
    // one line break).
    const std::string gbk = ui::to_gbk(text);
    const int line_breaks = static_cast<int>(text.count('\n'));
    EXPECT_EQ(label("透明标签5"), utf8("字数：") + QString::number(gbk.size() + line_breaks));

    EXPECT_EQ(m_reader->size(), QSize(769, 416));
    EXPECT_EQ(text_area().geometry(), QRect(0, 56, 768, 360));
    EXPECT_EQ(text_area().font().pointSize(), 20);
    EXPECT_EQ(background(), QColor(128, 160, 128));
    EXPECT_EQ(sizes().currentIndex(), -1);
}

TEST_F(ReaderWindowTest, FontSizesFollowTheDropDown) {
    ASSERT_EQ(sizes().count(), 5);
    const std::pair<const char*, int> items[] = {
        {"1号", 50}, {"2号", 40}, {"3号", 30}, {"4号", 20}, {"5号", 10}};
    const QString family = text_area().font().family();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(sizes().itemText(i), utf8(items[i].first));
        EXPECT_EQ(sizes().itemData(i).toInt(), items[i].second);
        choose_size(i);
        EXPECT_EQ(text_area().font().pointSize(), items[i].second);
        EXPECT_EQ(text_area().font().family(), family);
    }
    m_reader->set_text_font_size(-1);
    EXPECT_EQ(text_area().font().pointSize(), 1);
}

TEST_F(ReaderWindowTest, ColourAndSizeSurviveTheNextChapter) {
    choose_size(0);
    choose_colour(3);
    const QColor chosen = ui::ColourPalette::colours()[3];
    EXPECT_EQ(picker().colour().rgb(), chosen.rgb());
    EXPECT_EQ(background().rgb(), chosen.rgb());

    text_area().setPlainText("typed by the reader");
    open_chapter(*m_details, 5);
    ASSERT_EQ(m_details->reader_window(), m_reader);
    EXPECT_FALSE(text_area().toPlainText().contains("typed by the reader"));
    EXPECT_EQ(text_area().font().pointSize(), 50);
    EXPECT_EQ(background().rgb(), chosen.rgb());

    // A new reader starts afresh.
    m_reader->close();
    ASSERT_TRUE(wait_until([&] { return !m_reader; }, kWaitMs));
    open_chapter(*m_details, 2);
    m_reader = m_details->reader_window();
    ASSERT_TRUE(m_reader);
    EXPECT_EQ(text_area().font().pointSize(), 20);
    EXPECT_EQ(background(), QColor(128, 160, 128));
    EXPECT_EQ(sizes().currentIndex(), -1);
}

// A text from the site that a label could take for rich text: tags, an entity, an image.
const QString kMarkedUpName = QString::fromUtf8("<b>第1章 加粗</b>&lt;<img src=\"x.png\">");

// True when `label` holds `text` and lays it out whole, as written: rendered as rich text,
// the tags, the entity and the image would take far less room than their letters.
bool shows_literally(const QLabel& label, const QString& text) {
    return label.text() == text &&
           label.sizeHint().width() >= label.fontMetrics().horizontalAdvance(text);
}

TEST_F(ReaderWindowTest, AChapterNameIsShownAsWrittenInTheTitleLabel) {
    m_reader->ops().set_title_label(ui::to_gbk(kMarkedUpName));
    auto* title = m_reader->findChild<QLabel*>(utf8("透明标签1"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(shows_literally(*title, kMarkedUpName)) << title->sizeHint().width();
    // The check itself tells the difference: the same text as rich text takes less room.
    QLabel rich(kMarkedUpName);
    rich.setFont(title->font());
    rich.setTextFormat(Qt::RichText);
    EXPECT_FALSE(shows_literally(rich, kMarkedUpName));
}

TEST_F(ReaderWindowTest, StatusPartsShowSiteTextsAsWrittenInBothWindows) {
    // The details window's chapter part, as the catalogue worker writes it.
    m_details->ops().set_status_part(scrape::kCatalogueChapterStatusPart,
                                     ui::to_gbk(kMarkedUpName));
    auto* chapter_part = m_details->findChild<ui::StatusBar*>()->findChild<QLabel*>("part3");
    ASSERT_TRUE(chapter_part);
    EXPECT_TRUE(shows_literally(*chapter_part, kMarkedUpName));
    // The search window's bar is the same kind of bar.
    search_window().status_bar()->set_part_text(9, kMarkedUpName);
    auto* last_part = search_window().status_bar()->findChild<QLabel*>("part9");
    ASSERT_TRUE(last_part);
    EXPECT_TRUE(shows_literally(*last_part, kMarkedUpName));
}

}  // namespace
}  // namespace vardelle::app
