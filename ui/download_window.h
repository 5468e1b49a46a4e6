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

class DownloadWindow : public QWidget {
    Q_OBJECT
public:
    // Starts downloading `chapters` into `target` at once. The file is opened on the
    // download's own thread; one that cannot be opened ends the download with the reason.
    DownloadWindow(DownloadTarget target, std::vector<scrape::BookChapter> chapters,
                   scrape::DownloadSettings settings = {});
    // Cancels a download still running and waits for it to stop.
    ~DownloadWindow() override;

    bool running() const { return m_job.running(); }
    QString progress_text() const;
    QString summary_text() const;
    QStringList failed_chapters() const;
    QPushButton* cancel_button() const { return m_cancel; }

signals:
    // Each time the window shows the download's progress, on the window's thread.
    void progress_shown(int chapters_done, int chapter_count);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class Observer;
    void show_progress(const scrape::DownloadProgress& progress);
    void show_end(const scrape::DownloadResult& result);
    void stop_job();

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
