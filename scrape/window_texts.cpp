/*
 * Defines the GBK window texts, each as a function that returns a static string converted from its
 * UTF-8 source the first time it is called. C++ runs that initialization once even when several
 * threads call at once, and the reference stays valid for the rest of the program.
 */
#include "scrape/window_texts.h"

#include "text/codepage.h"

namespace vardelle::scrape::window_texts {

// The sources are UTF-8; each text is converted once, on first use.
#define VARDELLE_GBK_TEXT(name, utf8)                                   \
    const std::string& name() {                                         \
        static const std::string converted = text::utf8_to_cp936(utf8); \
        return converted;                                               \
    }

VARDELLE_GBK_TEXT(searching, "搜索中..")
VARDELLE_GBK_TEXT(search_done, "搜索完成")
VARDELLE_GBK_TEXT(fetching_chapters, "获取章节中...")
VARDELLE_GBK_TEXT(chapters_done, "章节获取完成")
VARDELLE_GBK_TEXT(fetched_open, "获取到《")
VARDELLE_GBK_TEXT(fetched_close, "》[")
VARDELLE_GBK_TEXT(details_caption_open, "《")
VARDELLE_GBK_TEXT(details_caption_close, "》的详情")
VARDELLE_GBK_TEXT(reader_caption_close, "》在线阅读")
VARDELLE_GBK_TEXT(length_label, "字数：")

#undef VARDELLE_GBK_TEXT

}  // namespace vardelle::scrape::window_texts
