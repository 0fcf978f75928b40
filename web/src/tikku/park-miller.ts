// The Park–Miller "minimal standard" generator (multiplier 16807, modulus
// 2^31 − 1): a fixed seed gives the same sequence on every run, so the
// scenes move the same way each time.
const MODULUS = 2147483647;
const MULTIPLIER = 16807;

export interface ParkMiller {
  // The next state, an integer in 1 … 2^31 − 2.
  nextInt(): number;
  // The next state as a fraction in [0, 1).
  next(): number;
}

export function parkMiller(seed: number): ParkMiller {
  let state = Math.trunc(seed) % MODULUS;
  if (state <= 0) state += MODULUS - 1;
  const nextInt = () => {
    // 16807 × (2^31 − 2) stays below 2^53, so the product is exact.
    state = (state * MULTIPLIER) % MODULUS;
    return state;
  };
  return { nextInt, next: () => (nextInt() - 1) / (MODULUS - 1) };
}
