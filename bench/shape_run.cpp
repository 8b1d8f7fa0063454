// SPDX-License-Identifier: MIT
// The shapes of input that bench/shapes times every kernel on, made from
// the marks' table (marks.h) and the byte classes of the rules, so that a
// new mark or kind of mark is tried with no edit here.  The items are a
// mark of each kind (the first row of that kind), CR, LF, CR LF, '-', a
// single byte, a two-byte character that is no mark, and a lone
// MARK_LEAD, which only ends a period: the next period's first byte is
// then its trail.  A shape is a period of one to three items repeated to
// SIZE bytes, in one of three places: from the start of the file, in a
// note (after the note-opening mark) or in the explanatory block (after a
// '-' at the start of the file, which opens it).  A period's rotations
// are the same text but for where it starts, so only the first of them
// in the order of the items goes in, and one of two periods of the same
// bytes, as (CR LF) and (CRLF), and none that repeats a shorter one.
//
//	shape_run --list
//	shape_run [--size BYTES] --write INDEX
//	shape_run [--size BYTES] [--runs N] [--part I/N] [--kernel NAME]...
//	    [--shape INDEX]... REAL
//
// --list prints each shape's index and name.  --write writes a shape to
// standard output.  Else it times each kernel that this machine runs (or
// each that --kernel names) on each shape of its part (those whose index
// is I modulo N; of those that --shape names), paired with the text of
// the file REAL, and prints a line for each: the kernel, the shape's
// index, the median of the ratios of the pairs (the speed on the shape
// over that on REAL, byte for byte), the median MB/s on the shape and on
// REAL, and the shape's name.
//
// A run is the program's own path, from a file descriptor to /dev/null:
// both inputs are files in memory (memfd), the output the standard output
// pointed at /dev/null; its time is processor time, user and system.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "kernels.h"
#include "marks.h"
#include "textio.h"

struct item {
	std::string bytes, name;
};

struct shape {
	std::string prefix, period, name;
};

// A kernel's speed on a shape: the median of the ratios of the pairs of
// runs, and the median MB/s on the shape and on real text.
struct figures {
	double ratio, on_shape, on_real;
};

// A file in memory, by a name that opens it.
struct input {
	int fd;
	std::string path;
	std::size_t size;
};

static text_in in;
static text_out out;

static std::vector<item> make_items(item *lead);
static std::string sjis_name(const std::string &bytes);
static std::vector<shape> make_shapes();
static void add_periods(std::vector<shape> *shapes, const std::vector<item> &items, const item &lead,
    const std::string &prefix, const std::string &where);
static std::string rotation_key(const std::string &s, bool *power);
static std::string shape_text(const shape &s, std::size_t size);
static input in_memory(const std::string &text);
static figures time_kernel(kernel k, const input &shape, const input &real, int runs);
static double run_once(kernel k, const char *path);
static double median(std::vector<double> v);
static void die(const char *what);

int
main(int argc, char *argv[])
{
	std::size_t size = 4194304;
	int runs = 5, part = 0, parts = 1;
	long write_index = -1;
	bool list = false;
	std::vector<std::string> names;
	std::vector<std::size_t> only;
	const char *real = nullptr;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i], *v = i + 1 < argc ? argv[i + 1] : nullptr;
		if (std::strcmp(a, "--list") == 0)
			list = true;
		else if (std::strcmp(a, "--size") == 0 && v)
			size = std::strtoull(argv[++i], nullptr, 10);
		else if (std::strcmp(a, "--runs") == 0 && v)
			runs = std::atoi(argv[++i]);
		else if (std::strcmp(a, "--write") == 0 && v)
			write_index = std::atol(argv[++i]);
		else if (std::strcmp(a, "--part") == 0 && v && std::sscanf(argv[++i], "%d/%d", &part, &parts) == 2)
			;
		else if (std::strcmp(a, "--kernel") == 0 && v)
			names.push_back(argv[++i]);
		else if (std::strcmp(a, "--shape") == 0 && v)
			only.push_back(std::strtoull(argv[++i], nullptr, 10));
		else if (a[0] != '-' && !real && i == argc - 1)
			real = a;
		else
			die("usage: shape_run --list | [--size BYTES] --write INDEX | [--size BYTES] [--runs N] "
			    "[--part I/N] [--kernel NAME]... [--shape INDEX]... REAL");
	}
	if (size < 1 || runs < 1 || parts < 1 || part < 0 || part >= parts)
		die("shape_run: a size, a count of runs or a part out of range");

	std::vector<shape> shapes = make_shapes();
	if (list) {
		for (std::size_t i = 0; i < shapes.size(); i++)
			std::printf("%zu\t%s\n", i, shapes[i].name.c_str());
		return 0;
	}
	if (write_index >= 0) {
		if (static_cast<std::size_t>(write_index) >= shapes.size())
			die("shape_run: no shape of that index (shape_run --list)");
		std::string t = shape_text(shapes[write_index], size);
		return std::fwrite(t.data(), 1, t.size(), stdout) != t.size() || std::fflush(stdout) != 0;
	}
	if (!real)
		die("shape_run: no file of real text");

	std::vector<kernel> kernels;
	for (kernel k : kernel_list())
		if (k->runs_here() && (names.empty() || std::find(names.begin(), names.end(), k->name) != names.end()))
			kernels.push_back(k);
	if (kernels.empty())
		die("shape_run: no kernel of those names runs here (kernel_run --list)");

	// The real text, in memory as the shapes are.
	std::string text;
	FILE *f = std::fopen(real, "rb");
	if (!f)
		die("shape_run: cannot read the file of real text");
	char buf[65536];
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
		text.append(buf, n);
	std::fclose(f);
	if (text.empty())
		die("shape_run: the file of real text is empty");
	input real_text = in_memory(text);

	// The report goes where standard output went, and the filter's output
	// to /dev/null, through standard output as in bunclip itself.
	FILE *report = fdopen(dup(STDOUT_FILENO), "w");
	int null = open("/dev/null", O_WRONLY);
	if (!report || null < 0 || dup2(null, STDOUT_FILENO) < 0)
		die("shape_run: cannot point standard output at /dev/null");
	close(null);

	for (std::size_t i = part; i < shapes.size(); i += parts) {
		if (!only.empty() && std::find(only.begin(), only.end(), i) == only.end())
			continue;
		input s = in_memory(shape_text(shapes[i], size));
		for (kernel k : kernels) {
			figures f = time_kernel(k, s, real_text, runs);
			std::fprintf(report, "%s\t%zu\t%.3f\t%.0f\t%.0f\t%s\n", k->name, i, f.ratio, f.on_shape,
			    f.on_real, shapes[i].name.c_str());
			std::fflush(report);
		}
		close(s.fd);
	}
	return std::fclose(report) != 0;
}

// The items of a period, each a whole character or line end, and the
// lone lead, which only ends one.  The marks come first in the order of
// their kinds and '-' last: the first of a period's rotations in that
// order is the one kept, and a period that starts with '-' would open
// the explanatory block at the start of the file.
static std::vector<item>
make_items(item *lead)
{
	std::vector<item> items;
	for (int kind = NOT_A_MARK + 1; kind < MARK_KINDS; kind++)
		for (const mark_row &r : MARK_ROWS)
			if (r.kind == kind) {
				std::string b = {char(MARK_LEAD), char(r.trail)};
				items.push_back({b, sjis_name(b)});
				break;
			}
	items.push_back({"\r", "CR"});
	items.push_back({"\n", "LF"});
	items.push_back({"\r\n", "CRLF"});
	// A single byte that, after the lone lead, makes a pair with a trail
	// in the marks' span that is no mark, which the kernels tell from the
	// marks by the table; 'a' where the span has none.
	char single = 'a';
	for (unsigned t = TRAIL_MIN; t <= TRAIL_MIN + TRAIL_SPAN; t++)
		if (mark_of(t).kind == NOT_A_MARK && t <= 0x7E) {
			single = char(t);
			break;
		}
	items.push_back({std::string(1, single), std::string(1, single)});
	items.push_back({"\x82\xA0", sjis_name("\x82\xA0")});
	items.push_back({"-", "-"});
	*lead = {std::string(1, char(MARK_LEAD)), "lead"};
	return items;
}

// A character's name as it looks: its bytes from Shift-JIS (CP932) to
// UTF-8, or in hexadecimal where this machine cannot convert them.
static std::string
sjis_name(const std::string &bytes)
{
	char from[8], to[16];
	std::memcpy(from, bytes.data(), bytes.size());
	char *ip = from, *op = to;
	std::size_t il = bytes.size(), ol = sizeof to - 1;
	iconv_t cd = iconv_open("UTF-8", "CP932");
	bool done = cd != iconv_t(-1) && iconv(cd, &ip, &il, &op, &ol) != std::size_t(-1) && il == 0;
	if (cd != iconv_t(-1))
		iconv_close(cd);
	if (done)
		return std::string(to, op);
	std::string hex;
	for (unsigned char b : bytes) {
		char x[4];
		std::snprintf(x, sizeof x, "%02X", b);
		hex += x;
	}
	return "0x" + hex;
}

// Every period of one to three items, in each of the three places.
static std::vector<shape>
make_shapes()
{
	item lead;
	std::vector<item> items = make_items(&lead);
	std::string opens;
	for (const mark_row &r : MARK_ROWS)
		if (r.kind == MARK_OPENS_NOTE && opens.empty())
			opens = {char(MARK_LEAD), char(r.trail)};
	std::vector<shape> shapes;
	add_periods(&shapes, items, lead, "", "");
	add_periods(&shapes, items, lead, opens, sjis_name(opens) + " ");
	add_periods(&shapes, items, lead, "-", "- ");
	return shapes;
}

// The periods after one prefix, shorter first, each named by its items
// in parentheses, after where it stands.
static void
add_periods(std::vector<shape> *shapes, const std::vector<item> &items, const item &lead, const std::string &prefix,
    const std::string &where)
{
	std::vector<std::string> seen;
	const std::size_t n = items.size();
	for (int len = 1; len <= 3; len++) {
		std::size_t count = 1;
		for (int i = 0; i < len; i++)
			count *= n + 1;
		for (std::size_t code = 0; code < count; code++) {
			// The digits of code, base n + 1 and the first the highest,
			// are the items; the digit n is the lead, at the end alone.
			std::string bytes, name;
			std::size_t c = count;
			bool ok = true;
			for (int i = 0; i < len; i++) {
				c /= n + 1;
				std::size_t d = code / c % (n + 1);
				if (d == n && i != len - 1)
					ok = false;
				const item &it = d == n ? lead : items[d];
				bytes += it.bytes;
				name += (i ? " " : "") + it.name;
			}
			bool power;
			std::string key = rotation_key(bytes, &power);
			if (!ok || power || std::find(seen.begin(), seen.end(), key) != seen.end())
				continue;
			seen.push_back(key);
			shapes->push_back({prefix, bytes, where + "(" + name + ")"});
		}
	}
}

// The least rotation of s, the same for every period of the same text;
// power is set where s is a shorter period repeated.
static std::string
rotation_key(const std::string &s, bool *power)
{
	std::string least = s;
	*power = false;
	for (std::size_t r = 1; r < s.size(); r++) {
		std::string t = s.substr(r) + s.substr(0, r);
		*power = *power || t == s;
		least = std::min(least, t);
	}
	return least;
}

// The prefix, then the period again and again, to size bytes.
static std::string
shape_text(const shape &s, std::size_t size)
{
	std::string t = s.prefix;
	while (t.size() < size)
		t += s.period;
	t.resize(size);
	return t;
}

// A file in memory that holds text, read from its start, and its name.
static input
in_memory(const std::string &text)
{
	int fd = memfd_create("shape", 0);
	if (fd < 0)
		die("shape_run: memfd_create failed");
	for (std::size_t done = 0; done < text.size();) {
		ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n < 0 && errno != EINTR)
			die("shape_run: cannot write a file in memory");
		done += n > 0 ? n : 0;
	}
	return {fd, "/proc/self/fd/" + std::to_string(fd), text.size()};
}

// Runs on the shape and on the real text in turn, so that a machine
// whose speed drifts moves both alike.
static figures
time_kernel(kernel k, const input &shape, const input &real, int runs)
{
	std::vector<double> on_shape, on_real, ratio;
	for (int i = 0; i < runs; i++) {
		double s = run_once(k, shape.path.c_str()), r = run_once(k, real.path.c_str());
		on_shape.push_back(s);
		on_real.push_back(r);
		ratio.push_back(s > 0 ? (r / real.size) / (s / shape.size) : 0);
	}
	double s = median(on_shape), r = median(on_real);
	return {median(ratio), s > 0 ? shape.size / s / 1e6 : 0, r > 0 ? real.size / r / 1e6 : 0};
}

// The processor time of one run of the filter, in seconds.
static double
run_once(kernel k, const char *path)
{
	timespec t0, t1;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
	if (!tin_open(&in, path))
		die("shape_run: cannot open a file in memory");
	tout_open_std(&out, TEXT_STDOUT);
	tin_tie(&in, &out);
	filter_text_as(&in, &out, k);
	tout_flush(&out);
	tin_close(&in);
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
	if (in.err || out.err)
		die("shape_run: a run failed to read or write");
	return (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
}

static double
median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[(v.size() - 1) / 2];
}

static void
die(const char *what)
{
	std::fprintf(stderr, "%s\n", what);
	std::exit(1);
}
