// SPDX-License-Identifier: MIT
// Helpers shared by the tests: Shift-JIS fixtures written as UTF-8, and
// files in memory.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

// Converts between encodings with the C library's iconv, so that the
// fixtures do not depend on the code under test.
inline std::string
iconv_bytes(std::string_view s, const char *to, const char *from)
{
	iconv_t cd = iconv_open(to, from);
	if (cd == (iconv_t)-1)
		throw std::runtime_error("iconv_open failed");
	std::string out(s.size() * 4 + 4, '\0');
	char *ip = const_cast<char *>(s.data()), *op = out.data();
	size_t il = s.size(), ol = out.size();
	size_t r = iconv(cd, &ip, &il, &op, &ol);
	iconv_close(cd);
	if (r == (size_t)-1)
		throw std::runtime_error(std::string("cannot convert: ") + std::string(s));
	out.resize(op - out.data());
	return out;
}

// Code page 932 bytes of a UTF-8 text; "{XX}" stands for the raw byte 0xXX.
inline std::string
sj(std::string_view u)
{
	std::string out;
	for (;;) {
		size_t i = u.find('{');
		if (i == u.npos || i + 3 >= u.size() || u[i + 3] != '}') {
			out += iconv_bytes(u, "CP932", "UTF-8");
			return out;
		}
		out += iconv_bytes(u.substr(0, i), "CP932", "UTF-8");
		out += static_cast<char>(std::strtoul(std::string(u.substr(i + 1, 2)).c_str(), nullptr, 16));
		u.remove_prefix(i + 4);
	}
}

inline std::string
to_utf8(std::string_view cp932)
{
	return iconv_bytes(cp932, "UTF-8", "CP932");
}

// Each LF as CR LF, as a file in the convention holds it.
inline std::string
crlf(std::string_view s)
{
	std::string out;
	for (char c : s) {
		if (c == '\n')
			out += '\r';
		out += c;
	}
	return out;
}

// An anonymous file holding the bytes, its offset at the start.
inline int
mem_file(std::string_view bytes)
{
	int fd = memfd_create("fixture", MFD_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("memfd_create failed");
	if (write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
		throw std::runtime_error("short write to memfd");
	lseek(fd, 0, SEEK_SET);
	return fd;
}

// Everything from the start of fd.
inline std::string
file_bytes(int fd)
{
	std::string s;
	char buf[65536];
	lseek(fd, 0, SEEK_SET);
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	return s;
}
