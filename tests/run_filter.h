// SPDX-License-Identifier: MIT
// The filter through both streams: from a descriptor open for reading to
// an anonymous file, for the tests and the fuzzer.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter.h"
#include "support.h"
#include "textio_posix.h"

// How the streams hold line ends: as the file has them, CR LF, as on
// POSIX; or as text mode delivers them, LF, as on Windows, where the
// runtime reads and writes text mode.
enum line_ends { LINE_ENDS_CRLF, LINE_ENDS_LF };

struct filter_run {
	std::string out;	// the bytes written
	bool read_err, write_err;
};

// Every form of the fast path that this build and machine run.
inline std::vector<filter_form>
forms_here()
{
	std::vector<filter_form> v;
	for (filter_form f : {FORM_PLAIN, FORM_SSE2, FORM_AVX2, FORM_AVX512})
		if (filter_form_runs(f))
			v.push_back(f);
	return v;
}

// One run at a time: the streams are made once, as they are large.  By
// default the form is the fastest, as the program takes it.
inline filter_run
run_filter(int in_fd, std::size_t block = TIN_BLOCK, filter_form form = forms_here().back(),
    line_ends ends = LINE_ENDS_CRLF)
{
	static text_in in;
	static text_out out;
	static int out_fd = mem_file("");
	if (ftruncate(out_fd, 0) != 0)
		throw std::runtime_error("ftruncate failed");
	lseek(out_fd, 0, SEEK_SET);
	tin_init(&in, in_fd, block);
	tout_init(&out, out_fd);
	in.crlf = out.crlf = ends == LINE_ENDS_CRLF;
	tin_tie(&in, &out);
	// Bytes left from the last run could stand in for one the filter
	// skipped over without writing it.
	std::memset(out.buf, 0xEE, sizeof out.buf);
	filter_text_as(&in, &out, form);
	tout_flush(&out);
	return {file_bytes(out_fd), in.err, out.err};
}

inline const char *
form_name(filter_form f)
{
	return f == FORM_AVX512 ? "AVX-512" : f == FORM_AVX2 ? "AVX2" : f == FORM_SSE2 ? "SSE2" : "plain";
}
