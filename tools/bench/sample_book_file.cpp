/*
 * Writes the sample library's 20,000-chapter book into a book file of the given format. The title,
 * author and category are converted to CP936 when the file is opened. Each chapter's paragraphs
 * are joined and optionally edited, then added one chapter at a time. The file is committed at the
 * end, and the first failure's message is returned, or an empty string on success.
 */
#include "tools/bench/sample_book_file.h"

#include "text/codepage.h"
#include "tools/sample_site/sample_library.h"

namespace vardelle::bench {

std::string write_sample_book(const std::filesystem::path& target, book::BookFormat format,
                              const ChapterEdit& edit) {
    const sample_site::SampleLibrary library;
    const sample_site::Book* sample =
        library.find(sample_site::SampleLibrary::kTwentyThousandChapterBook);
    if (sample == nullptr) return "no 20,000-chapter book in the sample library";
    auto file = book::BookFile::open(
        target, format,
        {text::utf8_to_cp936(sample->title), text::utf8_to_cp936(sample->author),
         text::utf8_to_cp936(sample->category), ""});
    if (!file) return file.error().message();
    for (int chapter = 1; chapter <= sample->chapter_count; ++chapter) {
        // What the site's cleaning leaves of the chapter page.
        std::string text;
        for (const std::string& paragraph : library.chapter_paragraphs(*sample, chapter)) {
            text += "    " + paragraph + "\r\n";
        }
        // The edit gets the text while it is still UTF-8 and already indented, so any words it
        // plants end up inside the written chapter; the CP936 conversion comes after it.
        if (edit) edit(chapter, text);
        const book::FileStatus added = file->add_chapter(
            text::utf8_to_cp936(library.chapter_name(*sample, chapter)), text::utf8_to_cp936(text));
        if (!added) return added.error().message();
    }
    const book::FileStatus committed = file->commit();
    return committed ? std::string() : committed.error().message();
}

}  // namespace vardelle::bench
