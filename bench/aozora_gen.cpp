// SPDX-License-Identifier: MIT
// Writes SIZE bytes of made-up text in the Aozora Bunko convention to
// standard output: Shift-JIS, CR LF, a title, an explanatory block, then
// body lines of kanji and kana with ruby, ｜, notes, ※ and 〔 〕, at about
// the rates of real texts (a ruby in some 80 bytes, a note in some 3,000,
// lines of some 250).  The same SIZE and SEED always give the same bytes.
//
//	aozora_gen SIZE [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static uint64_t state;

// xorshift64*: small, fast and the same everywhere.
static uint32_t
rnd(uint32_t n)
{
	state ^= state >> 12;
	state ^= state << 25;
	state ^= state >> 27;
	return (uint32_t)((state * 0x2545F4914F6CDD1DULL) >> 32) % n;
}

static void
kanji(std::string &s)
{
	// JIS level 1: leads 0x88 to 0x97, trails from 0x40 to 0xFC but 0x7F.
	unsigned char t = 0x40 + rnd(0xFC - 0x40);
	if (t >= 0x7F)
		t++;
	s += (char)(0x89 + rnd(15));
	s += (char)t;
}

static void
kana(std::string &s)
{
	s += (char)0x82;
	s += (char)(0x9F + rnd(0x53));	// hiragana
}

static void
word(std::string &s)
{
	uint32_t r = rnd(1000);
	if (r < 90) {	// kanji with a reading
		if (rnd(15) == 0)
			s += "\x81\x62";	// ｜
		for (uint32_t i = 1 + rnd(3); i--;)
			kanji(s);
		s += "\x81\x73";	// 《
		for (uint32_t i = 2 + rnd(4); i--;)
			kana(s);
		s += "\x81\x74";	// 》
	} else if (r < 92) {	// a character outside the set, and its note
		s += "\x81\xa6\x81\x6d\x81\x94\x81\x75";	// ※［＃「
		kanji(s);
		s += "\x81\x7b";	// ＋
		kanji(s);
		s += "\x81\x76\x81\x41\x91\xe6";	// 」、第
		s += std::to_string(3 + rnd(2)) + "\x90\x85\x8f\x80";	// 水準
		// Drawn one at a time: compilers differ in the order in which
		// they take the operands of one expression.
		uint32_t cell = 1 + rnd(94);
		uint32_t row = 1 + rnd(94);
		uint32_t plane = 1 + rnd(2);
		s += std::to_string(plane) + "-" + std::to_string(row) + "-" + std::to_string(cell);
		s += "\x81\x6e";	// ］
	} else if (r < 94) {
		s += "\x81\x6b" "cafe'\x81\x6c";	// 〔cafe'〕
	} else if (r < 104) {
		s += "ABC ";
	} else if (r < 550) {
		for (uint32_t i = 1 + rnd(3); i--;)
			kanji(s);
	} else {
		for (uint32_t i = 1 + rnd(4); i--;)
			kana(s);
	}
	if (rnd(6) == 0)
		s += rnd(3) ? "\x81\x41" : "\x81\x42";	// 、 。
}

static const char head[] =
    "\x8a\x43\x82\xcc\x8e\x9e\x8c\x76\r\n"	// 海の時計
    "\x8c\xa9\x96\xbe\x81\x40\x91\xbe\x98\x59\r\n"	// 見明　太郎
    "\r\n"
    "-------------------------------------------------------\r\n"
    "\x81\x79\x83\x65\x83\x4c\x83\x58\x83\x67\x92\x86\x82\xc9\x8c\xbb\x82\xea\x82\xe9"
    "\x8b\x4c\x8d\x86\x82\xc9\x82\xc2\x82\xa2\x82\xc4\x81\x7a\r\n"	// 【テキスト中に現れる記号について】
    "\r\n"
    "\x81\x73\x81\x74\x81\x46\x83\x8b\x83\x72\r\n"	// 《》：ルビ
    "\x81\x6d\x81\x94\x81\x6e\x81\x46\x93\xfc\x97\xcd\x8e\xd2\x92\x8d\r\n"	// ［＃］：入力者注
    "-------------------------------------------------------\r\n"
    "\r\n";

int
main(int argc, char *argv[])
{
	if (argc < 2 || argc > 3) {
		std::fputs("usage: aozora_gen SIZE [SEED]\n", stderr);
		return 2;
	}
	unsigned long long size = std::strtoull(argv[1], nullptr, 10);
	state = 0x9E3779B97F4A7C15ULL ^ (argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 0);
	std::string s = head;
	unsigned long long done = 0;
	while (done < size) {
		if (rnd(40) == 0)
			s += "\x81\x6d\x81\x94\x82\x52\x8e\x9a\x89\xba\x82\xb0\x81\x6e";	// ［＃３字下げ］
		s += "\x81\x40";	// 　
		for (uint32_t i = 10 + rnd(50); i--;)
			word(s);
		s += "\x81\x42\r\n";
		if (s.size() >= 65536 || done + s.size() >= size) {
			size_t n = s.size() < size - done ? s.size() : size - done;
			if (std::fwrite(s.data(), 1, n, stdout) != n)
				return 1;
			done += n;
			s.clear();
		}
	}
	return std::fflush(stdout) == 0 ? 0 : 1;
}
