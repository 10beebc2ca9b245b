#pragma once
// Large buffers written once into fresh memory (a file read whole, its JSON
// text) fault in a page at a time; asking for huge pages makes that one
// fault per 2 MiB. Only a hint: a no-op below 8 MiB or where unsupported.
#include <cstddef>

void prefer_huge_pages(void *begin, std::size_t size);
