#pragma once
// DownloadWindow: one whole-book download in progress, beside the other windows. It is a
// top-level window of its own, so the program runs on while it is open even when every
// other window has closed; closing it cancels the download.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "book/common/book_format.h"
#include "scrape/book_download.h"
#include "scrape/book_update.h"
#include "worker/worker.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vardelle::ui {

// Where a whole book goes: the file as the user chose it, its format and its header (GBK).
struct DownloadTarget {
    QString path;
    book::BookFormat format = book::BookFormat::txt_utf8;
    book::BookHeader header;
};

// A saved book to bring up to date (book_update.h): the file, the book's title for the
// caption, and where the chapter list comes from (the book page's address, or empty for
// the one the file names, on the site of `site_base_url`). With a book page given, a file
// that is another book's download (is_download_of, by the title when it names no source)
// is not updated.
struct UpdateTarget {
    QString path;
    QString title;
    std::string book_address;
    std::string site_base_url;
};

class DownloadWindow : public QWidget {
    Q_OBJECT
public:
    // Starts downloading `chapters` into `target` at once. The file is opened on the
    // download's own thread; one that cannot be opened ends the download with the reason.
    DownloadWindow(DownloadTarget target, std::vector<scrape::BookChapter> chapters,
                   scrape::DownloadSettings settings = {});
    // Starts bringing `target` up to date at once: the chapters it fetches show as a
    // download's do, then one line says what changed. A list that matches less than half
    // of the book asks first, in a message box over this window.
    DownloadWindow(UpdateTarget target, scrape::DownloadSettings settings = {});
    // Cancels a download still running and waits for it to stop.
    ~DownloadWindow() override;

    bool running() const { return m_job.running(); }
    // Whether it brings a saved book up to date rather than downloading one whole.
    bool is_update() const { return m_update; }
    QString progress_text() const;
    QString summary_text() const;
    QStringList failed_chapters() const;
    QPushButton* cancel_button() const { return m_cancel; }

signals:
    // Each time the window shows the download's progress, on the window's thread.
    void progress_shown(int chapters_done, int chapter_count);
    // A download or update has put the book file at `path` in place.
    void book_written(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Observer;
    // The window's parts, for a download or an update of the file at `path`.
    void build(const QString& caption, const QString& path, int chapter_count);
    void show_progress(const scrape::DownloadProgress& progress);
    void show_end(const scrape::DownloadResult& result);
    void show_update_end(const scrape::UpdateResult& result);
    // The progress line once the job has ended.
    void show_ended(const scrape::DownloadProgress& progress);
    // The chapters that could not be had, under the summary.
    void show_failed(const std::vector<std::string>& names);
    // "取消" becomes "关闭".
    void offer_to_close();
    void stop_job();

    QString m_path;
    bool m_update = false;

    QLabel* m_progress_label;
    QLabel* m_bytes_label;
    QProgressBar* m_bar;
    QLabel* m_summary;
    QPlainTextEdit* m_failed;
    QPushButton* m_cancel;
    // Shows the newest progress of the download a few times a second.
    static constexpr int kProgressIntervalMs = 50;
    QTimer* m_progress_timer;
    std::unique_ptr<worker::WindowCalls> m_calls;
    std::unique_ptr<Observer> m_observer;
    // Declared last: stopped and joined before anything it uses goes.
    worker::Worker m_job;
};

}  // namespace vardelle::ui
