// SPDX-License-Identifier: MIT
// The filter through both streams: from a descriptor open for reading to
// an anonymous file or a pipe, for the tests and the fuzzer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "filter.h"
#include "kernels.h"
#include "support.h"
#include "textio_posix.h"

// How the streams hold line ends: as the file has them, CR LF, as on
// POSIX; or as text mode delivers them, LF, as on Windows, where the
// runtime reads and writes text mode.
enum line_ends { LINE_ENDS_CRLF, LINE_ENDS_LF };

// Where the output goes: a new file; a pipe, which the streams grow to
// TOUT_PIPE, and which takes whole reads of half of that and no parts; or
// a file that holds some bytes already, opened to append, as `>>` opens
// it.
enum output_to { TO_FILE, TO_PIPE, TO_FILE_AFTER };

struct filter_run {
	std::string out;	// the bytes written
	bool read_err, write_err;
};

// Every kernel that this build and machine run, the best last; where the
// tests run on a processor chosen for a kernel (BUNCLIP_KERNEL names it,
// see tests/cpu_models.sh), that kernel alone.
inline std::vector<kernel>
kernels_here()
{
	std::vector<kernel> v;
	for (kernel k : kernel_list())
		if (k->runs_here() && (!std::getenv("BUNCLIP_KERNEL") || k == best_kernel()))
			v.insert(v.begin(), k);
	return v;
}

// The bytes a file to append to holds before the run.  Its offset is
// moved back to 0 after them, as a file opened with O_APPEND has it: the
// writes still go to the end.
inline const std::string output_before = "12345678";

// One run at a time: the streams are made once, as they are large.  By
// default the kernel is the best, as the program takes it.
inline filter_run
run_filter(int in_fd, std::size_t read_size = TIN_READ_MAX, kernel k = kernels_here().back(),
    line_ends ends = LINE_ENDS_CRLF, output_to to = TO_FILE)
{
	static text_in in;
	static text_out out;
	int out_fd, pipe_fd[2] = {-1, -1};
	std::string piped;
	std::thread reader;
	if (to == TO_PIPE) {
		if (pipe2(pipe_fd, O_CLOEXEC) != 0)
			throw std::runtime_error("pipe2 failed");
		out_fd = pipe_fd[1];
		reader = std::thread([&] {
			char buf[65536];
			for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;)
				piped.append(buf, n);
		});
	} else {
		out_fd = mem_file(to == TO_FILE_AFTER ? output_before : "");
		if (to == TO_FILE_AFTER && (fcntl(out_fd, F_SETFL, O_APPEND) != 0 || lseek(out_fd, 0, SEEK_SET) != 0))
			throw std::runtime_error("cannot set O_APPEND");
	}
	tin_init(&in, in_fd, read_size);
	tout_init(&out, out_fd);
	// The tests place inputs at the edges of reads of half of TOUT_PIPE.
	if (to == TO_PIPE && out.pipe_size != TOUT_PIPE) {
		close(pipe_fd[1]);
		reader.join();
		close(pipe_fd[0]);
		throw std::runtime_error("the output pipe holds " + std::to_string(out.pipe_size) + " bytes, not TOUT_PIPE");
	}
	in.crlf = out.crlf = ends == LINE_ENDS_CRLF;
	tin_tie(&in, &out);
	// Bytes left from the last run could stand in for one the filter
	// skipped over without writing it.
	std::memset(out.buf, 0xEE, sizeof out.buf);
	filter_text_as(&in, &out, k);
	tout_flush(&out);
	filter_run r = {"", in.err, out.err};
	if (to == TO_PIPE) {
		close(pipe_fd[1]);
		reader.join();
		close(pipe_fd[0]);
		r.out = std::move(piped);
	} else {
		r.out = file_bytes(out_fd);
		close(out_fd);
		if (to == TO_FILE_AFTER) {
			if (r.out.compare(0, output_before.size(), output_before) != 0)
				r.write_err = true;
			r.out.erase(0, output_before.size());
		}
	}
	return r;
}

inline const char *
kernel_name(kernel k)
{
	return k->name;
}

inline const char *
output_name(output_to to)
{
	return to == TO_PIPE ? "a pipe" : to == TO_FILE_AFTER ? "a file to append to" : "a file";
}
