#pragma once
// The sample site's shelf: three novels written for it, a shelf of generated books that
// gives searches known hit counts, and long books for the benchmarks. All text is UTF-8
// and made up on request, the same every time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardelle::sample_site {

struct Book {
    int id = 0;
    std::string title;
    std::string author;
    std::string category;
    std::string update_time;
    int chapter_count = 0;
};

class SampleLibrary {
public:
    // Books with these ids exist for the benchmarks.
    static constexpr int kTwoThousandChapterBook = 9000;
    static constexpr int kTenThousandChapterBook = 9001;
    static constexpr int kTwentyThousandChapterBook = 9002;
    static constexpr int kHugeChapterBook = 9003;  // one chapter of about 3 MB in GBK
    // A serial whose chapter list changes from one edition to the next (SampleSite says
    // which edition it serves): each edition adds two chapters at the end; edition 1
    // inserts one after chapter 3, edition 2 renames chapter 5, edition 3 removes chapter 7;
    // chapter 9's page cannot be had in edition 0.
    static constexpr int kSerialBook = 4;
    static constexpr int kSerialInsertedPage = 1001;

    SampleLibrary();

    const std::vector<Book>& books() const { return m_books; }
    const Book* find(int id) const;
    // Books whose title or author holds `keyword` (ASCII letters in any case), in shelf
    // order; none for an empty keyword.
    std::vector<const Book*> search(std::string_view keyword) const;

    // Chapters are numbered from 1.
    std::string chapter_name(const Book& book, int chapter) const;
    std::vector<std::string> chapter_paragraphs(const Book& book, int chapter) const;

    // The serial's chapter pages in list order in `edition`, and a page's name there.
    static std::vector<int> serial_pages(int edition);
    std::string serial_chapter_name(int page, int edition) const;
    // Whether `edition` serves the page: it lists it, and it is not the one that fails.
    static bool serial_page_served(int page, int edition);

private:
    std::vector<Book> m_books;
};

}  // namespace vardelle::sample_site
