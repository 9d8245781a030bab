// A program whose instruction count is known, to check the counter by:
// LOOPS times round a loop of two instructions, one instruction before it
// and three to exit, 2 * LOOPS + 4 in all. Built without a C library:
//   aarch64-linux-gnu-gcc -nostdlib -static -DLOOPS=1000 known-loop-aarch64.S
  .global _start
_start:
  ldr x0, =LOOPS
1:
  subs x0, x0, #1
  b.ne 1b
  mov x8, #93  // exit
  mov x0, #0
  svc #0
