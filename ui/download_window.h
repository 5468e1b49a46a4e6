#pragma once
// DownloadWindow: one whole-book download in progress, beside the other windows. It is a
// top-level window of its own, so the program runs on while it is open even when every
// other window has closed; closing it cancels the download.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "scrape/book_download.h"
#include "scrape/book_writer.h"
#include "scrape/worker.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vardelle::ui {

// Where a download's chapters are written: takes them in list order, then is finished.
class BookTarget : public scrape::ChapterSink {
public:
    // Makes the file whole (true), or tells why it could not (`error`).
    virtual bool finish() = 0;
    // Leaves no trace of a file that was not finished.
    virtual void abandon() = 0;
    // Why the last step failed, for the user.
    virtual QString error() const = 0;
    // The file as the user chose it, for the user.
    virtual QString file_name() const = 0;
};

// The file at `path`, written in `format` with `header` (GBK) at its head.
std::unique_ptr<BookTarget> make_book_target(const QString& path, scrape::BookFormat format,
                                             const scrape::BookHeader& header);

class DownloadWindow : public QWidget {
    Q_OBJECT
public:
    // Starts downloading `chapters` of the book `title` (GBK) into `target` at once.
    DownloadWindow(
        const std::string& title, std::vector<scrape::BookChapter> chapters,
        std::unique_ptr<BookTarget> target,
        std::chrono::milliseconds first_retry_pause = scrape::WorkerPauses{}.chapter_retry);
    // Cancels a download still running and waits for it to stop.
    ~DownloadWindow() override;

    bool running() const { return m_job.running(); }
    QString progress_text() const;
    QString summary_text() const;
    QStringList failed_chapters() const;
    QPushButton* cancel_button() const { return m_cancel; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Observer;
    void show_progress(const scrape::DownloadProgress& progress);
    void show_end(const scrape::DownloadResult& result, bool written, const QString& error);
    void stop_job();

    QLabel* m_progress_label;
    QLabel* m_bytes_label;
    QProgressBar* m_bar;
    QLabel* m_summary;
    QPlainTextEdit* m_failed;
    QPushButton* m_cancel;
    std::unique_ptr<scrape::WindowCalls> m_calls;
    std::unique_ptr<BookTarget> m_target;
    std::unique_ptr<Observer> m_observer;
    // Declared last: stopped and joined before anything it uses goes.
    scrape::Worker m_job;
};

}  // namespace vardelle::ui
