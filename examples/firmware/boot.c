/* A bootloader for a Cortex-M3 that starts the application stored after it
   once the application's CRC-32 checks out: the place to add an update over
   a serial line. */
#include <stdint.h>

/* Defined by boot.ld: the top of RAM, the application's vector table, and
   the CRC-32 of the application's region in that region's last four bytes. */
extern uint32_t _estack[];
extern const uint32_t _app_vectors[];
extern const uint32_t _app_crc[];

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

/* The CRC-32 of zlib and Ethernet, a bit at a time: a few bytes of code
   for the time of a boot. */
static uint32_t crc32_of(const uint8_t *bytes, const uint8_t *end) {
  uint32_t crc = 0xFFFFFFFFu;
  while (bytes != end) {
    crc ^= *bytes++;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void Reset_Handler(void) {
  uint32_t stack = _app_vectors[0];
  uint32_t entry = _app_vectors[1];
  /* Erased flash reads as all ones, and a flash that was cut off while it
     was written fails the CRC: either way there is no application to
     start. */
  if (stack == 0xFFFFFFFFu ||
      crc32_of((const uint8_t *)_app_vectors, (const uint8_t *)_app_crc) != _app_crc[0]) {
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
