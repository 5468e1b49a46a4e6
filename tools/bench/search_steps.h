#pragma once
// A search in the real search window, as the benchmarks that drive the windows run one.

#include <QLineEdit>
#include <QPushButton>

#include "app/search_window.h"
#include "tools/event_loop/serve_events.h"
#include "ui/report_list.h"
#include "ui/status_bar.h"

namespace vardelle::bench {

// Searches for `keyword` and waits for the run's end: true when it listed `rows` hits.
inline bool search_for(app::SearchWindow& search, const char* keyword, int rows) {
    search.findChild<QLineEdit*>(QString::fromUtf8("编辑框_关键词"))
        ->setText(QString::fromUtf8(keyword));
    search.status_bar()->set_part_text(1, QString());
    QPushButton* button = search.findChild<QPushButton*>(QString::fromUtf8("按钮_搜索"));
    button->click();
    // A run ends by showing "搜索完成" and then enabling the button again.
    return event_loop::serve_events_until(
               [&] {
                   return search.status_bar()->part_text(1) == QString::fromUtf8("搜索完成") &&
                          button->isEnabled();
               },
               60000) &&
           search.result_list()->rowCount() == rows;
}

}  // namespace vardelle::bench
