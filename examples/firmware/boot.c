/* A bootloader for a Cortex-M3 that only starts the application stored
   after it: the place to add checks of the application, or an update over
   a serial line. */
#include <stdint.h>

/* Defined by boot.ld: the top of RAM, and the application's vector table. */
extern uint32_t _estack[];
extern const uint32_t _app_vectors[];

#define SCB_VTOR (*(volatile uint32_t *)0xE000ED08u)

void Reset_Handler(void);
void Default_Handler(void);

/* The stack pointer and reset handler that the core loads at reset, and
   handlers for the faults that can come before the jump. */
__attribute__((section(".isr_vector"), used)) const uintptr_t boot_vectors[4] = {
    (uintptr_t)_estack,         /* initial stack pointer */
    (uintptr_t)Reset_Handler,   /* reset */
    (uintptr_t)Default_Handler, /* NMI */
    (uintptr_t)Default_Handler, /* HardFault */
};

void Reset_Handler(void) {
  uint32_t stack = _app_vectors[0];
  uint32_t entry = _app_vectors[1];
  /* Erased flash reads as all ones: no application to start. */
  if (stack == 0xFFFFFFFFu) {
    Default_Handler();
  }
  /* The Cortex-M3 takes exception vectors from the table that VTOR points
     to (a Cortex-M0 has no VTOR). Left at its reset value, address 0, where
     the chip mirrors the bootloader's table, it would send the application's
     exceptions and interrupts to the bootloader's handlers. The barrier
     makes sure the new table is in use before the application runs. */
  SCB_VTOR = (uint32_t)(uintptr_t)_app_vectors;
  /* Start the application as the core would after a reset: its stack
     pointer first, then its reset handler, which never returns. */
  __asm__ volatile(
      "dsb\n\t"
      "msr msp, %0\n\t"
      "bx %1"
      :
      : "r"(stack), "r"(entry)
      : "memory");
  __builtin_unreachable();
}

/* An unexpected exception, or a missing application, stops here, where a
   debugger finds it. */
void Default_Handler(void) {
  for (;;) {
  }
}
