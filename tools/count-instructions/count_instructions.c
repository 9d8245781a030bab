/*
 * A qemu-user plugin that counts the guest instructions a whole process
 * executes: each translated block adds its number of instructions to one
 * counter every time it runs, inline in the generated code, so counting
 * slows the emulation down by little. At exit the total goes to the file
 * named by the plugin argument outfile=PATH, or to standard error.
 *
 * The counter is a plain 64-bit addition, not atomic: the count of a
 * program whose threads run at once can come out short. mkload has one.
 */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/*
 * qemu's plugin interface, version 1, as qemu's include/qemu/qemu-plugin.h
 * declares it from qemu 4.2 to 8.2 (Debian 12 ships qemu 7.2 without the
 * header): only what this plugin uses, with the same types, enumerator
 * values and signatures. qemu resolves the functions in its own executable
 * when it loads the plugin. qemu 9.0 no longer loads version 1 and dropped
 * the inline addition to a plain counter; CMakeLists.txt refuses it.
 */
#define COUNTER_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;

typedef struct qemu_info_t {
  const char *target_name;
  struct {
    int min;
    int cur;
  } version;
  bool system_emulation;
  union {
    struct {
      int smp_vcpus;
      int max_vcpus;
    } system;
  };
} qemu_info_t;

struct qemu_plugin_tb;

enum qemu_plugin_op {
  QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op,
                                              void *ptr, uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

COUNTER_EXPORT int qemu_plugin_version = 1;

/* The counter. */

static uint64_t executed;
static const char *outfile;

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  (void)id;
  qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed,
                                           qemu_plugin_tb_n_insns(tb));
}

static void on_process_exit(qemu_plugin_id_t id, void *userdata) {
  (void)id;
  (void)userdata;
  FILE *out = outfile != NULL ? fopen(outfile, "w") : stderr;
  if (out == NULL) {
    fprintf(stderr, "count-instructions: cannot write %s\n", outfile);
    return;
  }
  fprintf(out, "instructions: %" PRIu64 "\n", executed);
  if (out != stderr && fclose(out) != 0) {
    fprintf(stderr, "count-instructions: cannot write %s\n", outfile);
  }
}

COUNTER_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                       char **argv) {
  (void)info;
  static const char outfile_argument[] = "outfile=";
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], outfile_argument, sizeof outfile_argument - 1) == 0) {
      outfile = argv[i] + sizeof outfile_argument - 1;
    } else {
      fprintf(stderr, "count-instructions: unknown plugin argument %s\n", argv[i]);
      return 1;
    }
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
  qemu_plugin_register_atexit_cb(id, on_process_exit, NULL);
  return 0;
}
