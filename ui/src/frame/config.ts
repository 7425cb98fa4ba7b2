// Build-time identity and addresses of the product.

export const PRODUCT_NAME = "Quillmarch";

/** The product's web site (configuration). */
export const WEBSITE_URL: string = (import.meta.env.VITE_VEXA_WEBSITE as string | undefined) ?? "https://quillmarch.app";

export const SUPPORT_URL = `${WEBSITE_URL.replace(/\/$/, "")}/support`;

/** The hosted storage service (the same service as sign-in; configuration): announcement banners. */
export const STORAGE_BASE: string = (import.meta.env.VITE_VEXA_STORAGE as string | undefined) ?? "https://storage.vexa.invalid";
