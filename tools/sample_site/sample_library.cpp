/*
 * Builds the sample site's catalogue in memory and makes up every chapter's name and text from
 * fixed sentence pools, so the same book and chapter always yield the same strings. The
 * constructor fills m_books once and nothing else changes it, so the pointers that find and search
 * return stay valid for the library's lifetime. Text is chosen through pick, which wraps a seed
 * made from book and chapter numbers into a pool. The serial (kSerialBook) takes its chapter list
 * and names from the edition-dependent functions rather than from chapter_name and its stored
 * count.
 */
#include "tools/sample_site/sample_library.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vardelle::sample_site {
namespace {

// --- 雾港夜航: a harbour mystery, long enough to need thousands of chapters. ---
constexpr std::array kFogChapterWords = {
    "雾中的灯",   "退潮之前", "第三座码头", "失踪的船票", "灯塔守夜人", "旧海图",
    "锈蚀的锚链", "无名来信", "潮水的账本", "夜班渡轮",   "缆绳上的盐", "钟楼停摆",
    "空仓库",     "鱼市清晨", "北风口",     "海关旧档",   "沉默的水手", "第二封电报",
};
constexpr std::array kFogSentences = {
    "雾从海面上漫过来，先吞掉了防波堤，又吞掉了码头边那排昏黄的路灯。",
    "陆远把衣领竖起来，站在第三座码头的尽头，听着缆绳在木桩上吱呀作响。",
    "渡轮本该在十一点靠岸，可是直到午夜，港口里仍然没有一点汽笛声。",
    "他想起那封没有署名的信，信纸上只写着一句话：潮水记得一切。",
    "灯塔守夜人老周说，这样的大雾，三十年里只见过两回。",
    "每一回起雾，港口里都会少一个人，而且再也没有人提起他。",
    "仓库的铁门半开着，门缝里透出一股潮湿的桐油味。",
    "陆远用手电照了照地面，水渍从门口一直延伸到最里面的货架。",
    "货架上摆着一排旧海图，图上的航线被人用红墨水重新描过。",
    "他数了数，红线一共有七条，每一条都终止在同一片无名的暗礁附近。",
    "远处传来钟楼的声音，敲到第九下时忽然停住了，好像被什么东西掐断了喉咙。",
    "鱼市的人说，那口钟已经十年没人上过发条。",
    "陆远把海图卷起来塞进怀里，转身时看见门口站着一个穿雨衣的人。",
    "那人没有说话，只是抬手指了指海的方向，然后慢慢退进雾里。",
    "等他追出去，码头上只剩下一行湿漉漉的脚印，脚印的尽头是海。",
    "第二天清晨，海关旧档里多出了一页记录，日期却是三十年前。",
};

// --- 青石巷的猫: a short town story in twelve chapters. ---
constexpr std::array kLaneChapterNames = {
    "第一章 搬进青石巷", "第二章 屋檐上的客人", "第三章 面馆老板娘", "第四章 雨天",
    "第五章 猫的名字",   "第六章 旧书摊",       "第七章 走失",       "第八章 寻猫启事",
    "第九章 巷口的灯",   "第十章 回来了",       "第十一章 冬至",     "第十二章 青石巷的猫",
};
constexpr std::array kLaneSentences = {
    "苏禾搬进青石巷的那天下着小雨，巷子里的石板被雨水洗得发亮。",
    "房东说这间阁楼很久没人住了，窗台上却放着一只干干净净的瓷碗。",
    "傍晚时分，一只橘色的猫从屋檐上跳下来，蹲在窗台上打量着她。",
    "它不怕人，也不讨好人，吃完碗里的小鱼干就慢悠悠地走了。",
    "巷口面馆的老板娘说，那只猫在这条巷子里住了好几年，谁也说不清它是谁家的。",
    "苏禾每天下班回来，都会在窗台上放一点吃的，像是和谁约好了似的。",
    "旧书摊的老先生给她讲过，青石巷原来有一口井，井边住着一位教书先生。",
    "那位先生养过一只橘猫，先生走后，猫就守着这条巷子不肯离开。",
    "有一个星期，窗台上的碗一直是满的，苏禾第一次觉得阁楼安静得让人心慌。",
    "她在巷口贴了一张寻猫启事，面馆老板娘看了，笑着说它总会回来的。",
    "冬至那天夜里，窗外传来轻轻的抓挠声，橘猫带着一身寒气跳了进来。",
    "它在她的被子上转了三圈，蜷成一团，呼噜声像一只小小的炉子。",
};

// --- 星河书简: letters between two stations at the edge of the galaxy. ---
constexpr std::array kStarChapterWords = {
    "第一封信", "回信", "信号延迟", "补给船",   "星图",     "第七颗卫星",
    "静默期",   "重启", "长夜",     "远航日志", "最后一封", "新的频率",
};
constexpr std::array kStarSentences = {
    "致远方的你：今天观测站又收到了一段来自银河另一侧的噪声，我把它录了下来。",
    "你说过，宇宙里所有的声音最后都会变成温度，我却愿意相信它们会变成信。",
    "补给船比预定时间晚了四十天，舱门打开时，里面只有种子和一盒旧唱片。",
    "我把种子种在温室里，每天给它们放一首歌，第七天它们发芽了。",
    "星图上那颗没有名字的卫星，我替它取了名字，用的是你故乡的小镇。",
    "信号延迟越来越长，这封信到你手里的时候，我大概已经老了一岁。",
    "站里的计算机说我们进入了静默期，所有的通讯都要暂停三个月。",
    "这三个月里我把所有的信重读了一遍，发现你每一封都以问候天气开头。",
    "这里没有天气，只有恒星的光和永远不变的黑，但我学会了想象下雨。",
    "重启那天，接收器里第一个跳出来的字，是你的名字。",
};

// --- The generated shelf: enough books for keyword counts in the thousands. ---
constexpr int kShelfSize = 1234;        // every title ends in "纪事"
constexpr int kKobrithShelfBooks = 24;  // with 星河书简, "Kobrith" finds 25 books
constexpr int kNineSongBooks = 9;       // "九歌" finds 9 books
// The 33 prefixes times 38 middles give 1254 pairs, at least kShelfSize, so the constructor's
// pairing makes every shelf title distinct.
constexpr std::array kShelfPrefixes = {
    "北境", "南山", "东篱", "西窗", "长河", "孤城", "青灯", "白塔", "赤霞", "玄铁", "碧海",
    "紫竹", "寒江", "落雁", "听雨", "望月", "秋水", "春山", "流云", "归舟", "远岫", "烟波",
    "松风", "石泉", "梅岭", "柳岸", "沙洲", "雪原", "星野", "晴川", "暮鼓", "晨钟", "古渡",
};
constexpr std::array kShelfMiddles = {
    "行旅",   "剑客",   "药师",   "棋手",   "书生",   "商队",   "渔家",   "铁匠",
    "画师",   "驿站",   "茶馆",   "客栈",   "镖局",   "书院",   "戏班",   "山寨",
    "灯会",   "庙会",   "花市",   "马帮",   "船帮",   "酒肆",   "琴师",   "猎户",
    "织娘",   "货郎",   "守夜人", "说书人", "摆渡人", "采药人", "放羊人", "守林人",
    "巡河人", "看灯人", "种花人", "刻碑人", "修钟人", "造船人",
};
constexpr std::array kShelfAuthors = {
    "云中客", "江南雨", "北山樵", "半夏", "明月生", "青衫", "晚风", "故人来", "闲云",
    "南柯",   "白鹭",   "山海",   "渔舟", "素心",   "长亭", "苍梧", "秋白",
};
constexpr std::array kShelfCategories = {
    "玄幻小说", "武侠小说", "都市小说", "历史小说", "科幻小说", "悬疑小说", "言情小说",
};
constexpr std::array kShelfSentences = {
    "天色将明未明，镇口的老槐树下已经聚了几个赶早路的人。",
    "他背着一只旧木箱，箱子里装着师父留下的几样东西。",
    "山路很长，走到日头偏西，才看见远处的炊烟。",
    "客栈的掌柜认得他，却装作不认得，只问他要几斤酒。",
    "夜里起了风，窗纸被吹得噗噗作响，像有人在外面轻轻敲门。",
    "第二天他没有走，留下来帮镇上的人修好了那座塌了一半的石桥。",
    "后来有人说起这件事，都说那年冬天来过一个不爱说话的年轻人。",
    "再后来，镇上的孩子们学会了他哼过的一支曲子，却没人知道曲子的名字。",
};

constexpr std::array kHugeChapterSentences = {
    "这是一章很长很长的文字，用来看看阅读窗口能不能装下整整三兆字节。",
    "一行接着一行，一段接着一段，没有情节，只有数不完的方块字在纸上排队。",
    "如果你读到了这里，说明取回、切割和清理都没有在半路上丢掉任何东西。",
};

constexpr int kFogBookChapters = 2345;
constexpr int kHugeChapterBytes = 3 * 1024 * 1024;

// Wraps a non-negative index into the pool by remainder: with the 18 chapter words, index 20 gives
// entry 2.
template <std::size_t N>
const char* pick(const std::array<const char*, N>& pool, long long index) {
    return pool[static_cast<std::size_t>(index % static_cast<long long>(N))];
}

// Day is 1 + id % 28, hour id % 24 and minute id * 7 % 60, so id 100 gives day 17 at 04:40; the
// 16-character result fits the buffer with room to spare.
std::string update_time_for(int id) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "2026-11-%02d %02d:%02d", 1 + id % 28, id % 24,
                  (id * 7) % 60);
    return buffer;
}

// Paragraphs of two to three sentences from `pool`, chosen by the chapter number, so
// neighbouring chapters read differently.
template <std::size_t N>
std::vector<std::string> paragraphs_from(const std::array<const char*, N>& pool, int book,
                                         int chapter, int paragraph_count) {
    std::vector<std::string> paragraphs;
    for (int p = 0; p < paragraph_count; ++p) {
        // Seeds step by 131 per chapter, 17 per paragraph and 7 per book, so the same chapter
        // number in another book starts elsewhere in the pool. Book 1, chapter 2, paragraph 0
        // gives seed 269; among the 16 fog sentences that picks 13, then 0 for seed + 3, and,
        // because 2 + 0 is even, also 2 for seed + 5.
        const long long seed = 131LL * chapter + 17LL * p + 7LL * book;
        std::string paragraph = pick(pool, seed);
        paragraph += pick(pool, seed + 3);
        // The third sentence alternates with the parity of chapter plus paragraph, so paragraphs
        // are two or three sentences long.
        if ((chapter + p) % 2 == 0) {
            paragraph += pick(pool, seed + 5);
        }
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

// Chapter 12 with words "x" gives "第12章 x".
std::string number_chapter(int chapter, std::string_view words) {
    return "第" + std::to_string(chapter) + "章 " + std::string(words);
}

// Lowercases only ASCII bytes, one byte at a time; UTF-8 bytes of Chinese text never fall in
// 'A'..'Z', so those must match exactly, while "kobrith" finds "Kobrith".
bool contains_ignoring_ascii_case(std::string_view haystack, std::string_view needle) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != haystack.end();
}

}  // namespace

// Ids run 1 to 4 for the written books, 100 to 1333 for the shelf and 9000 to 9003 for the long
// books; find and search walk them in this order.
SampleLibrary::SampleLibrary() {
    m_books.push_back({1, "雾港夜航", "林澈", "悬疑小说", update_time_for(1), kFogBookChapters});
    m_books.push_back({2, "青石巷的猫", "苏晚", "都市小说", update_time_for(2),
                       static_cast<int>(kLaneChapterNames.size())});
    m_books.push_back({3, "星河书简", "Kobrith", "科幻小说", update_time_for(3), 30});
    // Its chapter count is the edition's (SampleSite).
    m_books.push_back({kSerialBook, "灯塔连载", "守灯人", "科幻小说", update_time_for(kSerialBook),
                       static_cast<int>(serial_pages(0).size())});
    for (int i = 0; i < kShelfSize; ++i) {
        const int id = 100 + i;
        std::string title = pick(kShelfPrefixes, i);
        // The prefix cycles with i and the middle advances once per full round of 33 prefixes: i =
        // 40 takes prefix 7 and middle 1.
        title += pick(kShelfMiddles, i / static_cast<int>(kShelfPrefixes.size()));
        title += "纪事";
        std::string author;
        // No entry of kShelfAuthors and no title part contains either name, so a search for "九歌"
        // hits only these 9 books, and "Kobrith" only these 24 plus book 3.
        if (i < kKobrithShelfBooks) {
            author = "Kobrith";
        } else if (i < kKobrithShelfBooks + kNineSongBooks) {
            author = "九歌";
        } else {
            author = pick(kShelfAuthors, i);
        }
        // Chapter counts run from 8 to 37 by i % 30; categories cycle through the seven entries of
        // kShelfCategories.
        m_books.push_back({id, std::move(title), std::move(author), pick(kShelfCategories, i),
                           update_time_for(id), 8 + i % 30});
    }
    m_books.push_back({kTwoThousandChapterBook, "两千章长卷", "长卷编者", "历史小说",
                       update_time_for(kTwoThousandChapterBook), 2000});
    m_books.push_back({kTenThousandChapterBook, "万章长卷", "长卷编者", "历史小说",
                       update_time_for(kTenThousandChapterBook), 10000});
    m_books.push_back({kTwentyThousandChapterBook, "两万章长卷", "长卷编者", "历史小说",
                       update_time_for(kTwentyThousandChapterBook), 20000});
    m_books.push_back({kHugeChapterBook, "巨章试读", "长卷编者", "历史小说",
                       update_time_for(kHugeChapterBook), 1});
}

// Linear scan over the whole shelf; nullptr for an id that no book has.
const Book* SampleLibrary::find(int id) const {
    const auto it =
        std::find_if(m_books.begin(), m_books.end(), [id](const Book& b) { return b.id == id; });
    return it == m_books.end() ? nullptr : &*it;
}

std::vector<const Book*> SampleLibrary::search(std::string_view keyword) const {
    std::vector<const Book*> found;
    if (keyword.empty()) {
        return found;
    }
    for (const Book& book : m_books) {
        if (contains_ignoring_ascii_case(book.title, keyword) ||
            contains_ignoring_ascii_case(book.author, keyword)) {
            found.push_back(&book);
        }
    }
    return found;
}

std::string SampleLibrary::chapter_name(const Book& book, int chapter) const {
    switch (book.id) {
        case 1:
            // Multiplying by 7 spreads neighbouring chapters across the 18 words: chapter 3 takes
            // entry 21 % 18 = 3, chapter 4 takes entry 10.
            return number_chapter(chapter, pick(kFogChapterWords, chapter * 7LL));
        case 2:
            // These names already carry their chapter number, so they skip number_chapter; chapter
            // 13 wraps back to the first name.
            return pick(kLaneChapterNames, chapter - 1);
        case 3:
            return number_chapter(chapter, pick(kStarChapterWords, chapter - 1));
        default:
            // Shelf, long and serial books land here; adding the id makes the same chapter number
            // read differently from book to book.
            return number_chapter(chapter, pick(kShelfMiddles, chapter + book.id));
    }
}

std::vector<int> SampleLibrary::serial_pages(int edition) {
    std::vector<int> pages;
    // Edition e lists pages 1 to 10 + 2e: edition 0 gives 1 to 10, edition 1 gives 1, 2, 3,
    // kSerialInsertedPage, 4 to 12, and from edition 3 on page 7 is left out, so the last entry is
    // always 10 + 2e.
    for (int page = 1; page <= 10 + 2 * edition; ++page) {
        if (page == 7 && edition >= 3) continue;
        pages.push_back(page);
        if (page == 3 && edition >= 1) pages.push_back(kSerialInsertedPage);
    }
    return pages;
}

std::string SampleLibrary::serial_chapter_name(int page, int edition) const {
    if (page == kSerialInsertedPage) return "插曲 灯塔的访客";
    // Page 5 takes word index 10; the 12 words wrap, so page 7 takes index 0.
    std::string name = number_chapter(page, pick(kStarChapterWords, page + 5));
    if (page == 5 && edition >= 2) name += "（修订）";
    return name;
}

bool SampleLibrary::serial_page_served(int page, int edition) {
    // Page 9 is listed in edition 0 yet refused, so the book page links a chapter whose own page
    // yields a 404.
    if (page == 9 && edition == 0) return false;
    const std::vector<int> pages = serial_pages(edition);
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}

std::vector<std::string> SampleLibrary::chapter_paragraphs(const Book& book, int chapter) const {
    switch (book.id) {
        case kSerialBook:
            // Seeded with the serial's id, so its text differs from book 3's even though both draw
            // on kStarSentences.
            return paragraphs_from(kStarSentences, book.id, chapter, 3);
        case 1:
            return paragraphs_from(kFogSentences, book.id, chapter, 4 + chapter % 3);
        case 2:
            return paragraphs_from(kLaneSentences, book.id, chapter, 5);
        case 3:
            return paragraphs_from(kStarSentences, book.id, chapter, 4);
        // The chapter number plays no part here; any chapter of this book gets the same text.
        case kHugeChapterBook: {
            // UTF-8 takes three bytes where GBK takes two for these characters.
            std::vector<std::string> paragraphs;
            std::size_t utf8_size = 0;
            // One sentence per paragraph is appended until two thirds of the UTF-8 size reaches
            // kHugeChapterBytes, so about 4.5 MiB of UTF-8 becomes at least 3 MiB once converted
            // to GBK.
            for (long long i = 0; utf8_size * 2 / 3 < kHugeChapterBytes; ++i) {
                paragraphs.emplace_back(pick(kHugeChapterSentences, i));
                utf8_size += paragraphs.back().size();
            }
            return paragraphs;
        }
        default:
            return paragraphs_from(kShelfSentences, book.id, chapter, 3);
    }
}

}  // namespace vardelle::sample_site
