// Loads the kernel client's chunk the first time a chat needs it.
export const loadKernelClient = () => import("./kernel");
