// The row operations that a window without a one-step form carries out call by call.

#include <string>

#include "scrape/details_window_ops.h"
#include "scrape/search_results.h"
#include "scrape/search_window_ops.h"

namespace vardelle::scrape {

// The label is the row count before adding, plus one, so rows read 1, 2, 3 and so on; the index
// that add_result_row returns addresses the four cells.
void SearchWindowOps::add_hit_row(const SearchHit& hit) {
    const int row = add_result_row(std::to_string(result_row_count() + 1));
    set_result_cell(row, kHitTitleColumn, hit.title);
    set_result_cell(row, kHitAuthorColumn, hit.author);
    set_result_cell(row, kHitUpdateColumn, hit.update_time);
    set_result_cell(row, kHitLatestColumn, hit.latest_chapter);
}

// Chapters are numbered the same way, and each added chapter also rewrites the catalogue status
// part with `status`, so the status bar follows the listing row by row.
void DetailsWindowOps::add_chapter(const std::string& name, const std::string& address,
                                   const std::string& status) {
    const int row = add_chapter_row(std::to_string(chapter_row_count() + 1));
    set_chapter_cell(row, kChapterNameColumn, name);
    set_chapter_cell(row, kChapterAddressColumn, address);
    set_status_part(kCatalogueChapterStatusPart, status);
}

}  // namespace vardelle::scrape
