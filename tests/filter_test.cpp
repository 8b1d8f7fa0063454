// SPDX-License-Identifier: MIT
// The filter through the streams, on fixtures written as UTF-8 and
// converted to code page 932; "{XX}" is a raw byte.  Inputs and outputs
// are given with LF line ends: each case is fed once with LF and once
// with CR LF, and the output is expected with CR LF.  The rows are
// shorter than the block pass's look-ahead, so they run by the
// one-character step; each runs again with runs of kana before and after
// it, longer than the look-ahead, so that every kernel's block pass takes
// it, and there the output is the plain rules' (reference.h), which give
// the row's own output where it stands alone.  Before the row the kana end
// with a line end: the rules then stand as at the start of a file.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <memory>

#include "filter.h"
#include "alphabet.h"
#include "kernels.h"
#include "reference.h"
#include "textio_posix.h"
#include "run_filter.h"
#include "support.h"

namespace {

struct filter_case {
	const char *name;
	const char *in;
	const char *out;
};

const filter_case filter_cases[] = {
	{"empty", "", ""},
	{"typical_file",
	    "題名\n著者名\n\n"
	    "-------------------------------------------------------\n"
	    "【テキスト中に現れる記号について】\n"
	    "《》：ルビ\n（例）下人《げにん》\n"
	    "-------------------------------------------------------\n"
	    "\n　本文《ほんぶん》です。\n底本：「本」\n",
	    "題名\n著者名\n\n\n　本文(ほんぶん)です。\n底本：「本」\n"},
	{"no_block", "漢字《かんじ》と｜漢字《かんじ》\n", "漢字(かんじ)と漢字(かんじ)\n"},
	{"ruby_start_anywhere", "｜a｜", "a"},
	{"note_keeps_ascii", "※［＃「木＋世」、第3水準1-85-56］\n", "※31-85-56\n"},
	{"ruby_inside_note", "［＃注《ちゅう》］", "()"},
	{"stray_close", "［A］］", "A］"},
	{"close_without_open", "］x", "］x"},
	{"no_nesting", "［a［b］c］d", "abc］d"},
	{"note_spans_lines", "［＃ここから\n2字下げ］後", "\n2後"},
	{"hyphen_inside_note_line", "x［-］\n", "x-\n"},
	{"unchanged_marks", "〔e'〕／＼※", "〔e'〕／＼※"},
	{"block_resumes_after_second_line", "a\n-\nb\n-\nc\n", "a\nc\n"},
	{"block_never_closed", "a\n--\nb\nc\n", "a\n"},
	{"first_byte_hyphen_opens_block", "-\nx\n-\ny", "y"},
	{"body_line_of_hyphens", "-\n-\n---\n-\n-a\nb-\n", "--\n\na\nb-\n"},
	{"hyphen_after_two_byte_chars_begins_line", "a\nあい-x\nb", "a\nあい"},
	{"block_line_ends_in_high_trail", "-\n説明-あ\nz\n", "z\n"},
	{"block_line_ends_in_low_trail", "-\n説明-ア\nz\n", ""},
	{"block_hides_marks", "-\n［《》］\n-\n［x］", "x"},
	{"hyphen_in_line_is_text", "a-b\n", "a-b\n"},
	{"lead_7f", "{7F}a", "{7F}a"},
	{"lead_80_and_ff", "{80}a{FF}b", "{80}a{FF}b"},
	{"half_width_kana_takes_a_trail", "x\n{B1}-y\n{A1}a{DF}b", "x\n{B1}-y\n{A1}a{DF}b"},
	{"pair_with_lf_trail", "a{81}\n-x\n", "a{81}\n-x\n"},
	{"lead_then_nul", "{81}{00}b", "{81}{00}b"},
	{"lead_last", "あ{81}", "あ{81}"},
	{"lead_last_in_note", "［あ{81}", ""},
	{"lead_before_ctrl_z", "a{81}{1A}zz", "a{81}"},
	{"ctrl_z_ends", "ab{1A}cd\n", "ab"},
	{"lone_cr", "a{0D}b{0D}", "a{0D}b{0D}"},
	{"cr_before_lf", "a{0D}\n", "a{0D}\n"},
	{"nul_and_tab", "a{00}\tb", "a{00}\tb"},
};

std::string
filter(const std::string &input, size_t block)
{
	int ifd = mem_file(input);
	filter_run r = run_filter(ifd, block);
	EXPECT_FALSE(r.read_err || r.write_err);
	close(ifd);
	return r.out;
}

void
PrintTo(const filter_case &c, std::ostream *os)
{
	*os << c.name;
}

class Filter : public testing::TestWithParam<filter_case> {};

TEST_P(Filter, Case)
{
	const filter_case &c = GetParam();
	std::string in = sj(c.in), want = crlf(sj(c.out));
	for (size_t block : {1, 2, 3, 7, 65536}) {
		EXPECT_EQ(filter(crlf(in), block), want) << "CR LF, block " << block;
		// A CR before an LF would fuse with it once the LF is CR LF.
		if (in.find('\r') == in.npos) {
			EXPECT_EQ(filter(in, block), want) << "LF, block " << block;
		}
	}
}

// The kernels whose output of the file holding in is not the plain
// rules', by name; empty where every kernel gives the rules' output.
std::string
kernels_that_differ(const std::string &in)
{
	std::string want = reference_output(in), differ;
	for (kernel k : kernels_here()) {
		int fd = mem_file(in);
		filter_run r = run_filter(fd, TIN_READ_MAX, k);
		close(fd);
		if (r.out != want)
			differ += std::string(differ.empty() ? "" : ", ") + kernel_name(k);
	}
	return differ;
}

// Kana around the row, each run longer than the look-ahead.
TEST_P(Filter, CaseInEveryKernel)
{
	const filter_case &c = GetParam();
	std::string in = crlf(sj(c.in)), kana;
	while (kana.size() < 3 * BLOCK_LOOKAHEAD)
		kana += "\x82\xa0";
	ASSERT_EQ(reference_output(in), crlf(sj(c.out))) << "the plain rules give another output";
	for (const std::string &padded : {kana + "\r\n" + in + kana, kana + "\r\n" + in + "\r\n" + kana}) {
		std::string differ = kernels_that_differ(padded);
		EXPECT_TRUE(differ.empty()) << "differ from the rules: the " << differ << " kernel";
	}
}

INSTANTIATE_TEST_SUITE_P(Rules, Filter, testing::ValuesIn(filter_cases),
    [](const auto &info) { return std::string(info.param.name); });

// The pass hands a block dense in marks to the one-character step only at
// the start of a character as text mode reads it, never between the CR
// and the LF of a CR LF that two blocks split.  The pass starts at the
// start of the file, so a CR LF at each offset of the first blocks falls
// on such a split once: as a single byte, as the trail of a pair, and in
// a note; a bare LF or the note sends the block after it to the rules,
// and the marks in it are more than any kernel takes in its masks.
TEST(Filter, DenseMarksAfterACrLfThatTwoBlocksSplit)
{
	const std::string open = mark_of_kind(MARK_OPENS_NOTE), close = mark_of_kind(MARK_CLOSES_NOTE);
	const struct {
		const char *name;
		std::string open, line_end;
	} shapes[] = {
		{"a single CR", "", "\r\n\n"},
		{"a trail CR", "", "\x82\r\n\n"},
		{"a CR in a note", open, "\r\n"},
	};
	std::string marks, kana;
	for (int i = 0; i < 40; i++)
		marks += mark_of_kind(MARK_GOES);
	while (kana.size() < 3 * BLOCK_LOOKAHEAD)
		kana += "\x82\xa0";
	for (const auto &s : shapes)
		for (int at = 0; at < 2 * BLOCK; at++) {
			std::string in = s.open + std::string(at, 'a') + s.line_end + marks + close + kana + "\r\n";
			std::string differ = kernels_that_differ(in);
			EXPECT_TRUE(differ.empty()) << s.name << " after " << at << " bytes: the " << differ << " kernel";
		}
}

TEST(Filter, StopsAtAFailedWrite)
{
	int ifd = mem_file(std::string(1 << 20, 'a')), ofd = open("/dev/full", O_WRONLY);
	ASSERT_GE(ofd, 0);
	auto in = std::make_unique<text_in>();
	auto out = std::make_unique<text_out>();
	tin_init(in.get(), ifd);
	tout_init(out.get(), ofd);
	filter_text(in.get(), out.get());
	EXPECT_TRUE(out->err);
	// It stopped at the first failed block instead of reading everything.
	EXPECT_LT(lseek(ifd, 0, SEEK_CUR), 1 << 20);
	close(ifd);
	close(ofd);
}

} // namespace
