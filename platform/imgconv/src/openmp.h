#pragma once
// The calls the module makes into libgomp, the OpenMP runtime libimagequant and ImageMagick
// link. Declared here: omp.h belongs to the compiler, and clang's is for another runtime.
extern "C" {
int omp_get_max_threads(void);
void omp_set_num_threads(int threads);
}
