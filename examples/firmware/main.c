/* Blinks the LED on PC13 of an STM32F103 board ("blue pill") for ever. */
#include <stdint.h>

#define RCC_APB2ENR (*(volatile uint32_t *)0x40021018u)
#define GPIOC_CRH (*(volatile uint32_t *)0x40011004u)
#define GPIOC_ODR (*(volatile uint32_t *)0x4001100Cu)

#define RCC_APB2ENR_IOPCEN (1u << 4)
#define LED_PIN 13u

/* Loop passes between two changes of the LED: in .data, so that the start-up
   code has something to copy. */
static volatile uint32_t half_period = 400000u;

int main(void) {
  RCC_APB2ENR |= RCC_APB2ENR_IOPCEN;
  /* PC13 as a push-pull output at 2 MHz: MODE13 = 10, CNF13 = 00. */
  GPIOC_CRH = (GPIOC_CRH & ~(0xFu << 20)) | (0x2u << 20);
  for (;;) {
    GPIOC_ODR ^= 1u << LED_PIN;
    for (volatile uint32_t i = 0; i < half_period; ++i) {
    }
  }
}
