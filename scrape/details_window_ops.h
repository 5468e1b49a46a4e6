#pragma once
#include <string>

namespace vardelle::scrape {

// The three edit boxes of DetailsWindow that the catalogue worker fills.
enum class DetailsEdit {
    title,   // 编辑框_小说名称
    genre,   // 编辑框_小说类型
    author,  // 编辑框_小说作者
};

// Columns of DetailsWindow's chapter list, from 0; column 0 holds the row number.
inline constexpr int kChapterNameColumn = 1;
inline constexpr int kChapterAddressColumn = 2;

// Status-bar parts of DetailsWindow that the catalogue worker writes.
inline constexpr int kCatalogueRunStatusPart = 1;
inline constexpr int kCatalogueChapterStatusPart = 3;

// What the catalogue worker and the chapter reader ask of DetailsWindow. Every call has
// taken effect when it returns. Once the window is gone every call does nothing and
// reads answer empty or -1.
class DetailsWindowOps {
public:
    virtual ~DetailsWindowOps() = default;

    // The selected row of SearchWindow's result list (the hit this window is about),
    // -1 when none is selected.
    virtual int selected_hit_row() = 0;

    virtual void set_caption(const std::string& text) = 0;
    virtual void set_edit_text(DetailsEdit edit, const std::string& text) = 0;

    // 超级列表框1, the chapter list: rows and columns from 0.
    virtual int chapter_row_count() = 0;
    virtual int add_chapter_row(const std::string& first_cell) = 0;
    virtual void set_chapter_cell(int row, int column, const std::string& text) = 0;
    // -1 when no row is selected; a cell of a missing row reads as empty.
    virtual int selected_chapter_row() = 0;
    virtual std::string chapter_cell_text(int row, int column) = 0;

    // 状态条1; an index outside the bar does nothing.
    virtual void set_status_part(int part, const std::string& text) = 0;

    // One chapter's row, in this order: a row added at the end numbered by the row count
    // plus one, its name and address cells, then `status` in the chapter status part. A
    // window may carry the whole row out in one step on its thread; this default makes
    // the calls one by one.
    virtual void add_chapter(const std::string& name, const std::string& address,
                             const std::string& status);
};

}  // namespace vardelle::scrape
