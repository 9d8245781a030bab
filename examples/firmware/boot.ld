/* The bootloader: the first 16 KiB of the STM32F103C8's flash, where the
   core finds its vector table at reset. The application's vector table
   starts where these 16 KiB end. The bootloader keeps nothing in RAM but its
   stack, at the top of the 20 KiB there. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 16K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 20K
}

ENTRY(Reset_Handler)
_estack = ORIGIN(RAM) + LENGTH(RAM);
_app_vectors = ORIGIN(FLASH) + LENGTH(FLASH);
/* The application's region ends with the flash's 64 KiB; its last four
   bytes hold the CRC-32 of the rest, which mkload stores there. */
_app_crc = ORIGIN(FLASH) + 64K - 4;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) } > FLASH
}
