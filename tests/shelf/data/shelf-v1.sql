-- A shelf as the first version of the program leaves it (schema version 1), with an
-- online book, two files read at the same moment and a book not read yet.
PRAGMA user_version = 1;
BEGIN;
CREATE TABLE books (
    id INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,
    identity TEXT NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    author TEXT NOT NULL DEFAULT '',
    genre TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT '',
    path TEXT NOT NULL DEFAULT '',
    chapter_key TEXT NOT NULL DEFAULT '',
    chapter_name TEXT NOT NULL DEFAULT '',
    chapter_number INTEGER NOT NULL DEFAULT 0,
    chapter_count INTEGER NOT NULL DEFAULT 0,
    place_offset INTEGER NOT NULL DEFAULT 0,
    read_at_ms INTEGER NOT NULL DEFAULT 0,
    known_chapters INTEGER NOT NULL DEFAULT 0,
    UNIQUE (kind, identity)
);
CREATE INDEX books_by_read_at ON books (read_at_ms DESC, id DESC);
INSERT INTO books VALUES (1, 1, 'epub:urn:uuid:6a0f7c1e-2b3d-4e5f-8a9b-0c1d2e3f4a5b', '两卷书', '石 川', '', '', '/home/reader/书/两卷书.epub', '上卷 · 第1节 出发', '上卷 · 第1节 出发', 1, 6, 0, 1717000200000, 0);
INSERT INTO books VALUES (2, 1, 'source:/book/77/', '潮汐', '', '都市', 'https://www.example.test/book/77/', '/home/reader/潮汐.txt', '第3章', '第3章', 5, 40, 2048, 1717000200000, 0);
INSERT INTO books VALUES (3, 0, '/book/1024/', '灯塔', '石川', '玄幻', 'https://www.example.test/book/1024/', '', 'https://www.example.test/book/1024/88.html', '第八十八章 回港', 88, 120, 1532, 1717000300000, 121);
INSERT INTO books VALUES (4, 0, '/book/5/', '未读', '佚名', '', 'https://www.example.test/book/5/', '', '', '', 0, 0, 0, 1717000000000, 12);
COMMIT;
