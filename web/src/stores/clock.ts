/** The page's monotonic clock in milliseconds; a seam for tests of the speed. */
export const clock = {
  now: (): number => performance.now(),
};
