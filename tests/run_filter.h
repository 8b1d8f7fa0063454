// SPDX-License-Identifier: MIT
// The filter through both streams: from a descriptor open for reading to
// an anonymous file, for the tests and the fuzzer.
#pragma once

#include <cstring>
#include <string>

#include "filter.h"
#include "support.h"
#include "textio_posix.h"

struct filter_run {
	std::string out;	// the bytes written
	bool read_err, write_err;
};

// One run at a time: the streams are made once, as they are large.
inline filter_run
run_filter(int in_fd, std::size_t block = TIN_BLOCK)
{
	static text_in in;
	static text_out out;
	int out_fd = mem_file("");
	tin_init(&in, in_fd, block);
	tout_init(&out, out_fd);
	in.tie = &out;
	// Bytes left from the last run could stand in for one the filter
	// skipped over without writing it.
	std::memset(out.buf, 0xEE, sizeof out.buf);
	filter_text(&in, &out);
	tout_flush(&out);
	filter_run r = {file_bytes(out_fd), in.err, out.err};
	close(out_fd);
	return r;
}
