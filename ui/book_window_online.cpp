/*
 * Runs the online side of a book window: one chapter supply that fetches and reads ahead, plus a
 * worker thread that fetches the book's chapter list from the site again. Each thread reaches the
 * window only through its own WindowCalls. The destructor and book_changed close those calls
 * before the thread behind them is stopped or replaced. A refetched list is first kept in the
 * store. It becomes a new book source only when it differs from the one shown, and the chapters
 * already kept are carried over by address. The status-bar part list_part reports how old the list
 * is and why a fetch failed; book_changed reads that text back for a new supply.
 */
#include "ui/book_window_online.h"

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <unordered_map>

#include "scrape/book_update.h"
#include "text/codepage.h"
#include "ui/chapter_keeper.h"
#include "ui/gui_thread.h"
#include "ui/report_list.h"
#include "ui/shelf_keeper.h"
#include "ui/status_bar.h"

namespace vardelle::ui {

namespace {

// Index of the status-bar part that say_list_age writes and book_changed reads back.
enum StatusPart { list_part = 3 };

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "3 分钟前", "2 天前": how long ago `then_ms` was.
QString age_of(std::int64_t then_ms) {
    const std::int64_t seconds =
        std::max<std::int64_t>(0, (QDateTime::currentMSecsSinceEpoch() - then_ms) / 1000);
    if (seconds < 60) return QString::fromUtf8("刚才");
    if (seconds < 3600) return QString::fromUtf8("%1 分钟前").arg(seconds / 60);
    if (seconds < 86400) return QString::fromUtf8("%1 小时前").arg(seconds / 3600);
    return QString::fromUtf8("%1 天前").arg(seconds / 86400);
}

}  // namespace

BookWindow::Online::Online(BookWindow& window, OnlineBookContext context)
    : m_window(window), m_context(std::move(context)) {
    // Makes the first supply before any chapter is asked for, so ask and shown always find
    // m_supply set.
    book_changed();
    if (m_context.list_fetched_at_ms > 0) {
        say_list_age(QString::fromUtf8("目录为 %1所存，正在从网站更新…")
                         .arg(age_of(m_context.list_fetched_at_ms)));
    } else {
        say_list_age(QString::fromUtf8("正在从网站获取目录…"));
    }
}

// Calls are closed before the stop and the join. A worker blocked on a window call is then let go,
// instead of waiting on the window thread that is itself waiting to join it.
BookWindow::Online::~Online() {
    // Nothing of theirs runs on the window once it goes; their threads stop at once.
    if (m_supply_calls) m_supply_calls->close();
    if (m_list_calls) m_list_calls->close();
    m_list_fetch.request_stop();
    m_supply.reset();
    m_list_fetch.join();
}

// The window's book must be an OnlineBookSource while this object exists; the cast does not check
// it.
scrape::OnlineBookSource& BookWindow::Online::book() const {
    return static_cast<scrape::OnlineBookSource&>(*m_window.m_book);
}

void BookWindow::Online::book_changed() {
    // The old supply's calls are closed before the supply is reset, so its last news cannot reach
    // the window. The new supply then gets a fresh calls object of its own.
    if (m_supply_calls) m_supply_calls->close();
    m_supply.reset();
    m_supply_calls = window_calls_for(m_window);
    m_supply = std::make_unique<scrape::ChapterSupply>(book(), &m_context.chapters.service(),
                                                       m_context.chapters.settings(), *this);
    // A site already known to be down is passed on at once, with the status text as the reason, so
    // the new supply does not have to find that out again.
    if (m_list_unreachable) {
        m_supply->site_unreachable({true, m_window.m_status->part_text(list_part).toStdString()});
    }
    // Reading ahead goes on behind the chapter shown, wherever it is in the new list.
    if (m_window.m_shown_row >= 0) m_supply->shown(static_cast<std::size_t>(m_window.m_shown_row));
}

void BookWindow::Online::ask(int row, bool again) {
    // `row` must not be negative; it becomes an unsigned chapter index.
    m_supply->ask(static_cast<std::size_t>(row), again);
}

void BookWindow::Online::shown(int row, const QString& text) {
    scrape::OnlineBookSource& source = book();
    const auto index = static_cast<std::size_t>(row);
    // The chapter shown is kept as shown; one from the file or the store is there already.
    if (!source.from_file(index) && !source.chapter_at_hand(index)) {
        m_context.chapters.keep_chapter(source.book().source, source.info().chapters[index].address,
                                        text.toStdString());
        source.mark_kept(index);
    }
    store::ChapterStoreService& store = m_context.chapters.service();
    store.touch(source.book_key());
    store.set_book_being_read(source.book_key());
    m_supply->shown(index);
    // A list refetch put off behind the reader's first chapter begins now that the chapter is up.
    refresh_list_if_owed();
}

void BookWindow::Online::refresh_list() {
    // One list fetch at a time. The join collects a finished worker before the new one replaces
    // it, and the new calls are made only after it.
    if (m_list_fetch.running()) return;
    m_list_fetch.join();
    const std::string address =
        scrape::address_on_site(m_context.book.source, m_context.site_base_url);
    // A book with no address on the site has no list to refetch.
    if (address.empty()) return;
    m_list_calls = window_calls_for(m_window);
    worker::WindowCalls& calls = *m_list_calls;
    m_list_fetch = worker::Worker(
        [this, &calls, address, base = m_context.site_base_url](worker::StopToken stop) {
            auto listed = scrape::try_fetch_chapter_list(address, base, stop);
            // A stop asked for by the destructor leaves without any call on the window.
            if (stop.stop_requested()) return;
            if (!listed) {
                calls.run([&] { list_failed(listed.error()); });
                return;
            }
            std::vector<store::CatalogueChapter> chapters;
            chapters.reserve(listed->size());
            for (scrape::BookChapter& chapter : *listed) {
                // Names come from the site as code page 936 and are converted here, on the worker
                // thread, so the window thread gets UTF-8 only.
                chapters.push_back({text::cp936_to_utf8(chapter.name), std::move(chapter.address)});
            }
            calls.run([&] { list_came(std::move(chapters)); });
        });
}

void BookWindow::Online::refresh_list_behind_the_reader() {
    // With no chapters to read, nothing competes with the list, so it is fetched at once.
    if (m_window.m_book->info().chapters.empty()) return refresh_list();
    m_list_owed = true;
    // Runs after the events already queued, which is when the window has asked for its opening
    // chapter, if any. If none is awaited or shown, the owed list starts then. Otherwise shown or
    // chapter_failed starts it.
    QTimer::singleShot(0, this, [this] {
        if (m_window.m_awaited_row < 0 && m_window.m_shown_row < 0) refresh_list_if_owed();
    });
}

void BookWindow::Online::refresh_list_if_owed() {
    if (!m_list_owed) return;
    // The flag is cleared first, so an owed list starts at most once.
    m_list_owed = false;
    refresh_list();
}

void BookWindow::Online::list_came(std::vector<store::CatalogueChapter> chapters) {
    m_list_unreachable = false;
    scrape::OnlineBookSource& source = book();
    const std::string book_address = source.book().source;
    const int count = static_cast<int>(chapters.size());
    // The list is stored and counted on the shelf even when it matches the one shown, which
    // updates its fetch time.
    m_context.chapters.keep_catalogue(book_address, chapters);
    // The whole list seen: the book's count, from which the shelf counts new chapters.
    if (m_window.m_shelf != nullptr) {
        m_window.m_shelf->set_known_chapters(m_context.book.kind, m_context.book.identity, count);
    }
    const std::vector<store::CatalogueChapter> shown = source.catalogue();
    const bool same =
        shown.size() == chapters.size() &&
        std::equal(shown.begin(), shown.end(), chapters.begin(),
                   [](const store::CatalogueChapter& a, const store::CatalogueChapter& b) {
                       return a.name == b.name && a.address == b.address;
                   });
    const int before = static_cast<int>(m_window.m_book->info().chapters.size());
    // Example: the old list A, B, C has only B stored, and the new list is A, B, C, D. The keys
    // give kept = false, true, false, false, so the new source knows that B is at hand.
    if (!same) {
        // Which chapters are kept goes over to the new list by their addresses.
        std::vector<bool> kept;
        kept.reserve(chapters.size());
        std::unordered_map<std::string, bool> kept_by_key;
        for (std::size_t i = 0; i < source.info().chapters.size(); ++i) {
            // Chapters read from the book file count as not kept, since the store does not hold
            // them.
            kept_by_key[source.chapter_key(i)] = source.chapter_at_hand(i) && !source.from_file(i);
        }
        for (const store::CatalogueChapter& chapter : chapters) {
            const auto found = kept_by_key.find(store::address_key(chapter.address));
            kept.push_back(found != kept_by_key.end() && found->second);
        }
        std::unique_ptr<scrape::OnlineBookSource> listed;
        // A book with a file of its own is rebuilt on that file. If the file cannot be opened, the
        // book is rebuilt from the store alone.
        if (!m_context.book.path.empty()) {
            if (auto file = book::open_book_file(std::filesystem::path(m_context.book.path))) {
                listed = scrape::OnlineBookSource::with_file(
                    source.book(), chapters, kept, m_context.chapters.file(), std::move(*file));
            }
        }
        if (!listed) {
            listed = std::make_unique<scrape::OnlineBookSource>(source.book(), chapters, kept,
                                                                m_context.chapters.file());
        }
        m_window.replace_book(std::move(listed));
    }
    // Counts against the book now in the window. Example: 100 chapters before and 103 after gives
    // 3 new ones. A first list (before 0) or an unchanged one just says it was updated.
    const int added = static_cast<int>(m_window.m_book->info().chapters.size()) - before;
    say_list_age(added > 0 && before > 0
                     ? QString::fromUtf8("目录已从网站更新，新增 %1 章").arg(added)
                     : QString::fromUtf8("目录已从网站更新"));
    // A place to continue at that had to wait for the list is taken up once, then cleared, so a
    // later list does not jump there again.
    if (m_window.m_continue_once_listed) {
        const shelf::Place place = *m_window.m_continue_once_listed;
        m_window.m_continue_once_listed.reset();
        m_window.continue_at(place);
    }
}

void BookWindow::Online::list_failed(const scrape::FetchFailure& why) {
    const QString then =
        m_context.list_fetched_at_ms > 0
            ? QString::fromUtf8("目录为 %1所存").arg(age_of(m_context.list_fetched_at_ms))
            : QString::fromUtf8("本机没有保存目录");
    // Joins the list's age (or the note that none is stored on this machine) and the failure
    // reason into one status text.
    say_list_age(then + QString::fromUtf8("；") + from_utf8(why.reason));
    // Only an unreachable site is handed to the supply. Other failures leave the supply and the
    // flag alone.
    if (why.site_unreachable) {
        m_list_unreachable = true;
        m_supply->site_unreachable(why);
    }
}

void BookWindow::Online::say_list_age(const QString& then) {
    m_window.m_status->set_part_text(list_part, then);
}

void BookWindow::Online::chapter_came(std::size_t index, const std::string& text) {
    // Converted on the supply's thread before the hop, so the window thread does no decoding.
    const QString shown = from_utf8(text);
    m_supply_calls->run([&] {
        m_window.chapter_came(static_cast<int>(index), shown);
        // The site answers again: its list too, if it could not be had before.
        if (m_list_unreachable) {
            m_list_unreachable = false;
            refresh_list();
        }
    });
}

void BookWindow::Online::chapter_failed(std::size_t index, const scrape::FetchFailure& why) {
    const QString reason = from_utf8(why.reason);
    m_supply_calls->run([&] {
        m_window.chapter_failed(static_cast<int>(index), reason);
        // No site to ask for the list either: its fetch would only wait as long again.
        if (m_list_owed && why.site_unreachable) {
            m_list_owed = false;
            list_failed(why);
        }
        refresh_list_if_owed();
    });
}

}  // namespace vardelle::ui
