#pragma once
#include <string>

namespace vardelle::scrape {

struct SearchHit;

// Columns of SearchWindow's result list, from 0; column 0 holds the row number.
inline constexpr int kHitTitleColumn = 1;
inline constexpr int kHitAuthorColumn = 2;
inline constexpr int kHitUpdateColumn = 3;
inline constexpr int kHitLatestColumn = 4;

// What the search worker asks of SearchWindow. Every call has taken effect when it
// returns; the Qt window carries it out on its own thread. Once the window is gone every
// call does nothing and reads answer empty, -1 or 0.
class SearchWindowOps {
public:
    virtual ~SearchWindowOps() = default;

    // 按钮_搜索
    virtual void set_search_button_enabled(bool enabled) = 0;
    // 超级列表框1: remove all rows, count them, add one at the end (returns its index
    // from 0) and set a cell (rows and columns from 0).
    virtual void clear_result_rows() = 0;
    virtual int result_row_count() = 0;
    virtual int add_result_row(const std::string& first_cell) = 0;
    virtual void set_result_cell(int row, int column, const std::string& text) = 0;
    // 状态条1; an index outside the bar does nothing.
    virtual void set_status_part(int part, const std::string& text) = 0;
    // 编辑框_关键词, as GBK text.
    virtual std::string keyword_text() = 0;

    // One hit's row, in this order: a row added at the end numbered by the row count
    // plus one, then its title, author, update-time and latest-chapter cells. A window
    // may carry the whole row out in one step on its thread; this default makes the
    // calls one by one.
    virtual void add_hit_row(const SearchHit& hit);
};

}  // namespace vardelle::scrape
