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

/* Element types of named tensors, as the runtime numbers them. */
enum { ks_float = 1, ks_int64 = 7, ks_bool = 9 };

/* One named input over caller memory, which must stay unchanged until ks_run_named returns. */
typedef struct ks_input {
  const char* name;
  int type;              /* ks_float, ks_int64 or ks_bool (one byte each) */
  const void* data;
  const int64_t* shape;
  size_t rank;
} ks_input;

/* One float output: a malloc'd copy of its elements (never null on success; the caller frees
   it with ks_output_free) and its shape, at most 8 dimensions. */
typedef struct ks_output {
  float* data;
  size_t count;
  int64_t shape[8];
  size_t rank;
} ks_output;

/* Runs any model opened with ks_open once with named inputs, asking for the named float
   outputs. Returns 0 with `outputs` filled in order, or 1 with a message in `error` (then
   nothing is left to free). */
int ks_run_named(ks_model* model, const ks_input* inputs, size_t input_count, const char* const* output_names,
                 ks_output* outputs, size_t output_count, char* error, size_t error_size);

/* Frees the data of an output; null data is ignored. */
void ks_output_free(ks_output* output);

/* Releases everything; a null handle is ignored. */
void ks_close(ks_model* model);

#ifdef __cplusplus
}
#endif
