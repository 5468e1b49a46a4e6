// "下载全本…" onto a file that is already there, in the real windows: a file of ours is
// offered an update only when it is a download of the book the details window lists.

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "program_fixture.h"
#include "tests/book/test_files.h"
#include "ui/download_window.h"

namespace vardelle::app {
namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

class DetailsDownloadTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(m_folder.isValid());
        search_window().set_download_target_chooser(ui::ask_for_download_target);
    }

    // A book of ours at `path` with the serial's first chapter names, naming `source`.
    void write_ours(const QString& path, const std::string& title, const std::string& source) {
        using Chapter = book::test_support::WrittenChapter;
        std::vector<Chapter> chapters;
        for (int n = 1; n <= 4; ++n)
            chapters.push_back({"第" + std::to_string(n) + "章", "    旧文\r\n"});
        ASSERT_EQ(book::test_support::write_book_file(QFile::encodeName(path).toStdString(),
                                                      book::BookFormat::txt_utf8,
                                                      {title, "", "", source}, chapters),
                  "");
    }

    struct Asked {
        QString question;
        QStringList buttons;
    };

    // Ctrl+S in `details`, the file `path` chosen in the save dialog and `answer` given to
    // the question about it; what was asked, and the download window that opened, if one.
    std::pair<Asked, ui::DownloadWindow*> download_onto(ui::DetailsWindow& details,
                                                        const QString& path, const char* answer) {
        Asked asked;
        QTimer save_dialog;
        QTimer question;
        when_shown<QFileDialog>(save_dialog, [&](QFileDialog& dialog) {
            when_shown<QMessageBox>(question, [&](QMessageBox& box) {
                asked.question = box.text();
                for (QAbstractButton* button : box.buttons()) asked.buttons << button->text();
                QAbstractButton* chosen = nullptr;
                for (QAbstractButton* button : box.buttons()) {
                    if (button->text() == utf8(answer)) chosen = button;
                }
                // A question without that answer is turned down, and the test goes on.
                if (chosen != nullptr) {
                    chosen->click();
                } else {
                    box.reject();
                }
            });
            dialog.selectFile(path);
            QMetaObject::invokeMethod(&dialog, "accept");
        });
        const auto before = search_window().download_windows();
        QApplication::setActiveWindow(&details);
        QTest::keyClick(&details, Qt::Key_S, Qt::ControlModifier);
        const auto after = search_window().download_windows();
        return {asked, after.size() == before.size() + 1 ? after.back() : nullptr};
    }

    QTemporaryDir m_folder;
};

TEST_F(DetailsDownloadTest, AFileOfAnotherBookIsOfferedOnlyToBeReplaced) {
    search_for(utf8("灯塔连载"));
    ui::DetailsWindow* details = open_details(0);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(wait_until([&] { return details->download_action()->isEnabled(); }));
    const ui::BookToDownload listed = details->book_to_download();
    ASSERT_FALSE(listed.address.empty());
    const std::string title = listed.title.toStdString();
    const std::string other_book = site().base_url() + "/book/999999/";

    struct Case {
        const char* what;
        std::string title;
        std::string source;
        bool ours;  // a download of the book listed: offered an update
    };
    const Case cases[] = {
        {"another book's page", title, other_book, false},
        {"the same page at another host", title,
         "http://old.example" + listed.address.substr(listed.address.find('/', 8)), true},
        {"no source and another title", "别的书", "", false},
        {"no source and the same title", title, "", true},
        {"this book's page", title, listed.address, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = m_folder.filePath("book.txt");
        write_ours(path, c.title, c.source);
        const auto [asked, window] = download_onto(*details, path, "取消");
        EXPECT_EQ(window, nullptr);
        EXPECT_EQ(asked.buttons.contains(utf8("只下载缺少的章节")), c.ours)
            << asked.question.toStdString();
        if (!c.ours) {
            QStringList offered = asked.buttons;
            offered.sort();
            QStringList only_replace{utf8("替换"), utf8("取消")};
            only_replace.sort();
            EXPECT_EQ(offered, only_replace);
            EXPECT_TRUE(asked.question.contains(utf8("另一本书"))) << asked.question.toStdString();
        }
    }

    // Replacing it downloads this book whole in its place.
    const QString path = m_folder.filePath("book.txt");
    write_ours(path, title, other_book);
    const auto [asked, window] = download_onto(*details, path, "替换");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(
        wait_until([&] { return !window->running() && !window->summary_text().isEmpty(); }));
    EXPECT_TRUE(window->summary_text().startsWith(utf8("下载完成")))
        << window->summary_text().toStdString();
    auto book = book::open_book_file(QFile::encodeName(path).toStdString());
    ASSERT_TRUE(book);
    EXPECT_EQ((*book)->info().source, listed.address);
    EXPECT_EQ((*book)->info().chapters.size(),
              static_cast<std::size_t>(details->chapter_list()->rowCount()));
    window->close();
    details->close();
}

}  // namespace
}  // namespace vardelle::app
