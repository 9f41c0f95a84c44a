/* Counts the guest instructions a program runs under QEMU's user-mode
 * emulation, printed at exit as "instructions N". Debian's QEMU loads
 * plug-ins (qemu-aarch64 -plugin FILE) but ships none, and no header for
 * them: the few entry points of QEMU's plug-in interface (version 1, as in
 * QEMU 7.2) used here are declared below.
 *
 *   cc -shared -fPIC -O2 -o insncount.so InsnCount.c
 *   qemu-aarch64 -plugin ./insncount.so PROGRAM ARGS...
 */
#include <inttypes.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t) (qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t) (qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb (qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns (const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_inline (struct qemu_plugin_tb* tb, enum qemu_plugin_op op, void* ptr,
                                               uint64_t imm);
void qemu_plugin_register_atexit_cb (qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs (const char* string);

__attribute__ ((visibility ("default"))) int qemu_plugin_version = 1;

/* One counter for every thread: the programs counted run their audio on one. */
static uint64_t executed;

static void translated (qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void) id;
    qemu_plugin_register_vcpu_tb_exec_inline (tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, qemu_plugin_tb_n_insns (tb));
}

static void finished (qemu_plugin_id_t id, void* userdata)
{
    (void) id;
    (void) userdata;
    char line[64];
    snprintf (line, sizeof line, "instructions %" PRIu64 "\n", executed);
    qemu_plugin_outs (line);
}

__attribute__ ((visibility ("default"))) int qemu_plugin_install (qemu_plugin_id_t id, const qemu_info_t* info,
                                                                  int argc, char** argv)
{
    (void) info;
    (void) argc;
    (void) argv;
    qemu_plugin_register_vcpu_tb_trans_cb (id, translated);
    qemu_plugin_register_atexit_cb (id, finished, NULL);
    return 0;
}
