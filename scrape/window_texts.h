#pragma once
// The fixed texts the scrapers write into the windows, as GBK.

#include <string>

namespace vardelle::scrape::window_texts {

const std::string& searching();              // "搜索中.."
const std::string& search_done();            // "搜索完成"
const std::string& fetching_chapters();      // "获取章节中..."
const std::string& chapters_done();          // "章节获取完成"
const std::string& fetched_open();           // "获取到《"
const std::string& fetched_close();          // "》["
const std::string& details_caption_open();   // "《"
const std::string& details_caption_close();  // "》的详情"
const std::string& reader_caption_close();   // "》在线阅读"
const std::string& length_label();           // "字数："

}  // namespace vardelle::scrape::window_texts
