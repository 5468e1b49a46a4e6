/*
 * Measures a GBK page, its content block converted to UTF-8 and its cleaned text. The page is
 * taken by value so that the cleaning can consume it.
 */
#include "tools/hostile_site/page_forms.h"

#include "scrape/chapter_text.h"
#include "text/codepage.h"

namespace vardelle::hostile_site {

PageForms forms_of(std::string page) {
    PageForms forms;
    forms.page_bytes = page.size();
    forms.utf8_bytes = text::cp936_to_utf8(scrape::content_block(page)).size();
    forms.cleaned_bytes = scrape::clean_chapter_text(std::move(page)).size();
    return forms;
}

}  // namespace vardelle::hostile_site
