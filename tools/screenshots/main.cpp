// vardelle-screenshots OUTDIR [--plain]: runs the program against the sample site on
// loopback, searches, opens a novel's details and a chapter, downloads the whole novel as
// an EPUB and opens that file with a chapter of it, finds a word of the chapter through the
// book and opens a hit, then opens the shelf those readings made, and saves search.png,
// details.png, reader.png, download.png, book.png, book_reader.png, find.png,
// find_reader.png and shelf.png in OUTDIR. --plain leaves the skin off. The shelf is one
// of its own, in a temporary folder, never the account's.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>

#include "app/program.h"
#include "app/search_window.h"
#include "tools/event_loop/serve_events.h"
#include "tools/sample_site/sample_site.h"
#include "ui/book_window.h"
#include "ui/details_window.h"
#include "ui/download_window.h"
#include "ui/find_window.h"
#include "ui/reader_window.h"
#include "ui/report_list.h"
#include "ui/shelf_window.h"
#include "ui/status_bar.h"

namespace {

constexpr int kWaitMs = 30000;

bool save(QWidget& window, const QDir& directory, const char* name) {
    // A moment for the window system to map and paint the window.
    vardelle::event_loop::serve_events_until([] { return false; }, 300);
    const QString path = directory.filePath(QString::fromLatin1(name));
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", path.toLocal8Bit().constData());
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [--plain]\n", argv[0]);
        return 2;
    }
    const bool plain = argc > 2 && std::strcmp(argv[2], "--plain") == 0;
    QApplication application(argc, argv);
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    if (!directory.exists() && !QDir().mkpath(directory.path())) return 1;

    vardelle::sample_site::SampleSite site;
    if (!site.start()) return 1;
    vardelle::app::Program program(
        {site.host(), "30715847219033458120", site.base_url()},
        vardelle::scrape::WorkerPauses::none(),
        plain ? vardelle::app::Skin::none : vardelle::app::Skin::embedded);
    vardelle::app::SearchWindow& search = program.search_window();
    QTemporaryDir data_folder;
    if (!data_folder.isValid()) return 1;
    search.use_shelf_file(QFile::encodeName(data_folder.filePath("shelf.sqlite3")).toStdString());

    search.findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"))
        ->setText(QString::fromUtf8("纪事"));
    search.findChild<QPushButton*>(QString::fromUtf8("按钮_搜索"))->click();
    if (!vardelle::event_loop::serve_events_until(
            [&] {
                return search.status_bar()->part_text(1) == QString::fromUtf8("搜索完成") &&
                       search.result_list()->rowCount() == 10;
            },
            kWaitMs)) {
        return 1;
    }
    search.result_list()->selectRow(1);
    if (!save(search, directory, "search.png")) return 1;

    // The whole book goes to a folder of its own, in place of the save dialog's answer.
    QTemporaryDir books;
    QString book_path;
    search.set_download_target_chooser([&](QWidget&, const QString& proposed) {
        book_path = books.filePath(QFileInfo(proposed).completeBaseName() + ".epub");
        return std::optional<vardelle::ui::DownloadChoice>(
            {book_path, vardelle::book::BookFormat::epub});
    });
    vardelle::ui::DetailsWindow* details = search.open_details();
    if (!vardelle::event_loop::serve_events_until(
            [&] {
                return details->findChild<vardelle::ui::StatusBar*>()->part_text(1) ==
                       QString::fromUtf8("章节获取完成");
            },
            kWaitMs)) {
        return 1;
    }
    details->chapter_list()->selectRow(2);
    if (!save(*details, directory, "details.png")) return 1;

    details->open_selected_chapter();
    vardelle::ui::ReaderWindow* reader = details->reader_window();
    if (!reader || !save(*reader, directory, "reader.png")) return 1;

    vardelle::ui::DownloadWindow* download = details->download_book();
    if (!download ||
        !vardelle::event_loop::serve_events_until([&] { return !download->running(); }, kWaitMs) ||
        !save(*download, directory, "download.png")) {
        return 1;
    }
    details->close();

    // The downloaded book read back offline.
    vardelle::ui::BookWindow* book = search.open_book(book_path);
    if (!book) return 1;
    book->chapter_list()->selectRow(2);
    if (!save(*book, directory, "book.png")) return 1;
    book->open_selected_chapter();
    vardelle::ui::ReaderWindow* book_reader = book->reader_window();
    if (!book_reader || !save(*book_reader, directory, "book_reader.png")) return 1;

    // A word of that chapter found through the whole book, and the reader at a hit.
    const QString shown = book_reader->findChild<QPlainTextEdit*>()->toPlainText().trimmed();
    vardelle::ui::FindWindow* find = book->open_find();
    find->words_box()->setText(shown.mid(4, 2));
    if (!vardelle::event_loop::serve_events_until([&] { return !find->search_running(); },
                                                  kWaitMs) ||
        find->hit_list()->rowCount() < 2) {
        return 1;
    }
    find->hit_list()->selectRow(1);
    if (!save(*find, directory, "find.png")) return 1;
    find->open_selected_hit();
    if (!save(*book_reader, directory, "find_reader.png")) return 1;
    book->close();

    // The shelf those readings made, its check for new chapters done.
    vardelle::ui::ShelfWindow* shelf = search.open_shelf();
    if (!shelf || !vardelle::event_loop::serve_events_until(
                      [&] {
                          return shelf->status_bar()->part_text(1).startsWith(
                              QString::fromUtf8("新章节检查完毕"));
                      },
                      kWaitMs)) {
        return 1;
    }
    shelf->book_list()->selectRow(0);
    if (!save(*shelf, directory, "shelf.png")) return 1;
    return 0;
}
