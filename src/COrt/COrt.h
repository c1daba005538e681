#pragma once
/* The thin layer over the ONNX Runtime C interface that runs the speech model. The runtime's
   shared library is loaded at run time from a path, never linked. Plain types only; every
   failure is reported as text in a caller-owned buffer, cut to its size and always
   terminated. A handle is used by one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ks_model ks_model;

/* Loads the runtime library, creates the environment and a session for the model with
   `threads` intra-operator threads and all graph optimisations. Returns the handle, or null
   with a message in `error` (the loader's text, "OrtGetApiBase missing", "library is older
   than API 24", or the runtime's own message). */
ks_model* ks_open(const char* library_path, const char* model_path, int threads, char* error, size_t error_size);

/* Runs the model once: "input_ids" [1, count], "style" [1, 256] (the row), "speed" [1].
   On success returns 0 and stores a malloc'd buffer of the "waveform" floats (never null;
   the caller frees it) and its element count. On failure returns 1 with a message in
   `error`. */
int ks_run(ks_model* model, const int64_t* ids, int count, const float* style, float** samples, int32_t* sample_count,
           char* error, size_t error_size, float speed);

/* Releases everything; a null handle is ignored. */
void ks_close(ks_model* model);

#ifdef __cplusplus
}
#endif
