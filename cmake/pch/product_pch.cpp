// Builds the product's precompiled header (product_pch.h); it has no code of its own.
