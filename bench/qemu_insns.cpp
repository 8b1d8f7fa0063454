// SPDX-License-Identifier: MIT
// A plugin for qemu's user-mode emulator that counts the guest
// instructions a program runs, for bench/instructions on machines that
// callgrind does not run, such as aarch64: each translated block adds its
// count of instructions to a counter as it runs, and the total is printed
// at the end.  No header of qemu's is packaged, so the few declarations
// of its plugin interface that this needs are written here.
//
//	qemu-aarch64 -plugin build/libqemu_insns.so -d plugin PROGRAM ARGS
//
// prints "instructions N" on standard error at the end.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
typedef uint64_t qemu_plugin_id_t;
struct qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_tb_exec_inline(qemu_plugin_tb *tb, qemu_plugin_op op, void *ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
void qemu_plugin_outs(const char *string);

// The version of the interface this was written against: qemu 7.2's.
__attribute__((visibility("default"))) extern const int qemu_plugin_version;
__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
    char **argv);
}

const int qemu_plugin_version = 1;

static uint64_t instructions;

static void
translated(qemu_plugin_id_t, qemu_plugin_tb *tb)
{
	qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &instructions, qemu_plugin_tb_n_insns(tb));
}

static void
finished(qemu_plugin_id_t, void *)
{
	char line[64];
	std::snprintf(line, sizeof line, "instructions %" PRIu64 "\n", instructions);
	qemu_plugin_outs(line);
}

int
qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *, int, char **)
{
	qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
	qemu_plugin_register_atexit_cb(id, finished, nullptr);
	return 0;
}
