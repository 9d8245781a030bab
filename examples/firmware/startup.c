/* Start-up code for a Cortex-M3: the vector table that the bootloader
   starts the program from, and the reset handler that sets up memory for C
   and calls main. */
#include <stdint.h>

/* Defined by link.ld. */
extern uint32_t _estack[], _sidata[], _sdata[], _edata[], _sbss[], _ebss[];

int main(void);
void Reset_Handler(void);
void Default_Handler(void);

/* The bootloader, as the core does at reset, takes the stack pointer from
   the first word and starts at the address in the second; the handlers of
   the other system exceptions follow, where the core finds them once the
   bootloader has pointed VTOR here. Their Thumb addresses are odd, as the
   core requires. Interrupts of the chip's peripherals stay disabled, so the
   table ends here. */
__attribute__((section(".isr_vector"), used)) const uintptr_t vector_table[16] = {
    (uintptr_t)_estack,
    (uintptr_t)Reset_Handler,
    (uintptr_t)Default_Handler, /* NMI */
    (uintptr_t)Default_Handler, /* HardFault */
    (uintptr_t)Default_Handler, /* MemManage */
    (uintptr_t)Default_Handler, /* BusFault */
    (uintptr_t)Default_Handler, /* UsageFault */
    0,
    0,
    0,
    0,
    (uintptr_t)Default_Handler, /* SVCall */
    (uintptr_t)Default_Handler, /* DebugMon */
    0,
    (uintptr_t)Default_Handler, /* PendSV */
    (uintptr_t)Default_Handler, /* SysTick */
};

void Reset_Handler(void) {
  /* Initialised data is stored in flash after the code; copy it to RAM and
     clear the zero-initialised data. */
  const uint32_t *from = _sidata;
  for (uint32_t *to = _sdata; to < _edata;) {
    *to++ = *from++;
  }
  for (uint32_t *to = _sbss; to < _ebss;) {
    *to++ = 0;
  }
  main();
  for (;;) {
  }
}

/* An unexpected exception stops here, where a debugger finds it. */
void Default_Handler(void) {
  for (;;) {
  }
}
