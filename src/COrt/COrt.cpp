/*
 * Loads the ONNX Runtime library at run time and runs models through its C function table, behind
 * a small C interface. ks_open loads the library, fetches the table and creates the environment,
 * session and memory description that a ks_model holds. ks_run_named wraps the caller's inputs as
 * tensors, runs the session and copies the float outputs into memory the caller owns; ks_run is a
 * fixed three-input form of it. Runtime errors pass through failed, which turns a status into text
 * in the caller's buffer. ks_close comes last, after which the model pointer is invalid.
 */
#include "COrt/COrt.h"

#include <dlfcn.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Our own declaration of the runtime's C interface: opaque objects, a function table
// indexed by slot, and the two-member base record the entry symbol returns. Slot numbers
// and enum values are fixed by the runtime's ABI; the table only ever grows at its end.
using OrtStatus = void;
using OrtEnv = void;
using OrtSession = void;
using OrtSessionOptions = void;
using OrtValue = void;
using OrtMemoryInfo = void;
using OrtTypeInfo = void;

using Slot = void (*)();

// Read directly from the library's memory, so the order and the types of both members must stay as
// they are.
struct OrtApiBase {
  const Slot* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// Passed to GetApi, which gives null when the library does not offer this version; ks_open reports
// that case.
constexpr uint32_t kAPIVersion = 24;

// These are positions in the table, not names the linker could check: a wrong number would call
// another function with the wrong signature.
enum SlotIndex : int {
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetSessionGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kCreateTensorWithDataAsOrtValue = 49,
  kGetTensorMutableData = 51,
  kGetTensorShapeElementCount = 64,
  kGetTensorTypeAndShape = 65,
  kGetTensorElementType = 60,
  kGetDimensionsCount = 61,
  kGetDimensions = 62,
  kCreateCpuMemoryInfo = 69,
  kReleaseEnv = 92,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
};

constexpr int kLoggingLevelWarning = 2;
constexpr int kEnableAllOptimizations = 99;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;
// ks_run_named compares output types with this number. Input types go to the runtime straight from
// ks_input, so the values there must follow the same numbering.
constexpr int kElementFloat = 1;
constexpr int kElementInt64 = 7;

template <class F>
F fn(const Slot* api, int slot) {
  // Nothing checks F against the real function; each call site must spell out the exact signature
  // that belongs to its slot.
  return reinterpret_cast<F>(api[slot]);
}

void writeError(char* error, size_t size, const char* format, ...) {
  // A caller that wants no message may pass null or size 0. Otherwise vsnprintf cuts a long
  // message to fit and still ends it with a zero byte.
  if (!error || size == 0) return;
  va_list args;
  va_start(args, format);
  vsnprintf(error, size, format, args);
  va_end(args);
}

// Copies the status's message into the buffer and releases the status. True when `status`
// was an error.
bool failed(const Slot* api, OrtStatus* status, char* error, size_t size) {
  if (!status) return false;
  writeError(error, size, "%s", fn<const char* (*)(const OrtStatus*)>(api, kGetErrorMessage)(status));
  fn<void (*)(OrtStatus*)>(api, kReleaseStatus)(status);
  return true;
}

}  // namespace

// Owns the library handle and the three runtime objects. The api table belongs to the runtime and
// is never freed here.
struct ks_model {
  void* library;
  const Slot* api;
  OrtEnv* env;
  OrtSession* session;
  OrtMemoryInfo* memory;
};

extern "C" ks_model* ks_open(const char* library_path, const char* model_path, int threads, char* error,
                             size_t error_size) {
  // Immediate binding and local scope. The runtime never frees its process-wide state when
  // unloaded, so it is kept mapped (NODELETE): a later dlclose then leaks nothing, and a
  // reopen finds it in place.
  void* library = dlopen(library_path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) {
    // dlerror can return null, and passing that to "%s" would be undefined, hence the fallback
    // text.
    const char* message = dlerror();
    writeError(error, error_size, "%s", message ? message : "the runtime library could not be loaded");
    return nullptr;
  }
  // The only symbol looked up by name; all other runtime functions are reached through the table
  // it leads to.
  auto getApiBase = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  if (!getApiBase) {
    writeError(error, error_size, "OrtGetApiBase missing");
    dlclose(library);
    return nullptr;
  }
  const Slot* api = getApiBase()->GetApi(kAPIVersion);
  if (!api) {
    writeError(error, error_size, "library is older than API %d", static_cast<int>(kAPIVersion));
    dlclose(library);
    return nullptr;
  }
  // Zeroed memory matters: the failure path below releases only those members that are no longer
  // null.
  auto* model = static_cast<ks_model*>(calloc(1, sizeof(ks_model)));
  if (!model) {
    writeError(error, error_size, "out of memory");
    dlclose(library);
    return nullptr;
  }
  model->library = library;
  model->api = api;

  OrtSessionOptions* options = nullptr;
  // The chain stops at the first failure, so no step runs with an environment or options that were
  // not created, and the buffer keeps the message of the step that failed.
  bool ok = !failed(api, fn<OrtStatus* (*)(int, const char*, OrtEnv**)>(api, kCreateEnv)(kLoggingLevelWarning, "kokoro", &model->env), error, error_size) &&
            !failed(api, fn<OrtStatus* (*)(OrtSessionOptions**)>(api, kCreateSessionOptions)(&options), error, error_size) &&
            !failed(api, fn<OrtStatus* (*)(OrtSessionOptions*, int)>(api, kSetIntraOpNumThreads)(options, threads), error, error_size) &&
            !failed(api, fn<OrtStatus* (*)(OrtSessionOptions*, int)>(api, kSetSessionGraphOptimizationLevel)(options, kEnableAllOptimizations), error, error_size) &&
            !failed(api, fn<OrtStatus* (*)(OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(api, kCreateSession)(model->env, model_path, options, &model->session), error, error_size) &&
            !failed(api, fn<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(api, kCreateCpuMemoryInfo)(kArenaAllocator, kMemTypeDefault, &model->memory), error, error_size);
  // The options serve only to create the session, so they are released on success and on failure
  // alike.
  if (options) fn<void (*)(OrtSessionOptions*)>(api, kReleaseSessionOptions)(options);
  if (ok) return model;
  // The session goes before the environment it was created in, and the library is closed only
  // after the last call into its table.
  if (model->session) fn<void (*)(OrtSession*)>(api, kReleaseSession)(model->session);
  if (model->memory) fn<void (*)(OrtMemoryInfo*)>(api, kReleaseMemoryInfo)(model->memory);
  if (model->env) fn<void (*)(OrtEnv*)>(api, kReleaseEnv)(model->env);
  dlclose(library);
  free(model);
  return nullptr;
}

// Runs a model whose inputs are named input_ids, style and speed and whose output is waveform. On
// success the caller owns *samples, which was allocated with malloc; on failure *samples and
// *sample_count are left untouched.
extern "C" int ks_run(ks_model* model, const int64_t* ids, int count, const float* style, float** samples,
                      int32_t* sample_count, char* error, size_t error_size, float speed) {
  if (!model || !ids || count < 0 || !style || !samples || !sample_count) {
    writeError(error, error_size, "invalid arguments");
    return 1;
  }
  float speedValue = speed;
  const int64_t idsShape[2] = {1, count};
  // style must point to 256 floats; no length is passed, so a shorter array would be read past its
  // end.
  const int64_t styleShape[2] = {1, 256};
  const int64_t speedShape[1] = {1};
  const ks_input inputs[3] = {
      {"input_ids", ks_int64, ids, idsShape, 2},
      {"style", ks_float, style, styleShape, 2},
      {"speed", ks_float, &speedValue, speedShape, 1},
  };
  const char* outputNames[1] = {"waveform"};
  ks_output output{};
  if (ks_run_named(model, inputs, 3, outputNames, &output, 1, error, error_size) != 0) return 1;
  // The count is returned as int32_t, so 2147483647 samples is the limit. Beyond it the buffer is
  // freed here, since the caller never receives it.
  if (output.count > static_cast<size_t>(INT32_MAX)) {
    writeError(error, error_size, "the model gave %zu samples, more than can be returned", output.count);
    ks_output_free(&output);
    return 1;
  }
  *samples = output.data;
  *sample_count = static_cast<int32_t>(output.count);
  return 0;
}

// Returns 0 when every requested output was copied, and 1 otherwise with a message in the buffer.
// The caller releases each output with ks_output_free.
extern "C" int ks_run_named(ks_model* model, const ks_input* inputs, size_t input_count,
                            const char* const* output_names, ks_output* outputs, size_t output_count, char* error,
                            size_t error_size) {
  if (!model || (input_count > 0 && !inputs) || (output_count > 0 && (!output_names || !outputs))) {
    writeError(error, error_size, "invalid arguments");
    return 1;
  }
  const Slot* api = model->api;
  auto createTensor = fn<OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>(
      api, kCreateTensorWithDataAsOrtValue);
  auto releaseValue = fn<void (*)(OrtValue*)>(api, kReleaseValue);
  // Cleared first so that the failure path can free all entries, even those never reached. Old
  // contents are overwritten without being freed, so a reused array must be released beforehand.
  for (size_t i = 0; i < output_count; ++i) outputs[i] = ks_output{};

  // Every array below is sized by the caller's counts; the runtime fills the output slots.
  auto* values = static_cast<OrtValue**>(calloc(input_count + 1, sizeof(OrtValue*)));
  // calloc may return null for zero elements, which would look like a lack of memory; the extra
  // element rules that out when there are no inputs or outputs.
  auto* names = static_cast<const char**>(calloc(input_count + 1, sizeof(const char*)));
  auto* produced = static_cast<OrtValue**>(calloc(output_count + 1, sizeof(OrtValue*)));
  int result = 1;
  size_t copied = 0;
  // The loop body runs once; a break leaves it for the shared cleanup below with result still 1.
  do {
    if (!values || !names || !produced) {
      writeError(error, error_size, "out of memory");
      break;
    }
    bool inputsMade = true;
    for (size_t i = 0; i < input_count && inputsMade; ++i) {
      const ks_input& in = inputs[i];
      size_t elements = 1;
      // A size of zero or less makes the tensor empty. Shape {1, 256} gives 256 elements, {1, 0}
      // gives 0, and rank 0 leaves 1, a single value.
      for (size_t d = 0; d < in.rank; ++d) elements *= in.shape[d] > 0 ? static_cast<size_t>(in.shape[d]) : 0;
      // The runtime wants the length in bytes: 256 floats make 1024. Types other than float and
      // int64 are counted as one byte per element.
      const size_t width = in.type == ks_float ? sizeof(float) : in.type == ks_int64 ? sizeof(int64_t) : 1;
      names[i] = in.name;
      // The runtime reads caller memory in place; it never writes these inputs. An empty
      // tensor still needs a valid address.
      static char empty;
      void* data = elements > 0 ? const_cast<void*>(in.data) : &empty;
      // After a failure the remaining entries of values stay null, which the cleanup relies on to
      // skip them.
      inputsMade = !failed(api, createTensor(model->memory, data, elements * width, in.shape, in.rank, in.type, &values[i]),
                           error, error_size);
    }
    if (!inputsMade) break;
    auto run = fn<OrtStatus* (*)(OrtSession*, const void*, const char* const*, const OrtValue* const*, size_t,
                                 const char* const*, size_t, OrtValue**)>(api, kRun);
    // The null run options select the defaults, and the null entries in produced ask the runtime
    // to allocate the outputs itself.
    if (failed(api, run(model->session, nullptr, names, values, input_count, output_names, output_count, produced), error,
               error_size)) {
      break;
    }
    bool outputsCopied = true;
    for (; copied < output_count && outputsCopied; ++copied) {
      ks_output& out = outputs[copied];
      OrtTypeInfo* shape = nullptr;
      if (failed(api, fn<OrtStatus* (*)(const OrtValue*, OrtTypeInfo**)>(api, kGetTensorTypeAndShape)(produced[copied], &shape),
                 error, error_size)) {
        outputsCopied = false;
        break;
      }
      size_t elements = 0;
      size_t rank = 0;
      int type = 0;
      // From here the first error is kept in status and the later queries are skipped, so that
      // shape can be released before failed reads and releases the status.
      OrtStatus* status = fn<OrtStatus* (*)(const OrtTypeInfo*, int*)>(api, kGetTensorElementType)(shape, &type);
      // The data is handed out as float, so other element types are refused. status is null in
      // this branch, leaving only shape to release.
      if (!status && type != kElementFloat) {
        fn<void (*)(OrtTypeInfo*)>(api, kReleaseTensorTypeAndShapeInfo)(shape);
        writeError(error, error_size, "output %s is not a float tensor", output_names[copied]);
        outputsCopied = false;
        break;
      }
      if (!status) status = fn<OrtStatus* (*)(const OrtTypeInfo*, size_t*)>(api, kGetTensorShapeElementCount)(shape, &elements);
      if (!status) status = fn<OrtStatus* (*)(const OrtTypeInfo*, size_t*)>(api, kGetDimensionsCount)(shape, &rank);
      // The rank is checked before the dimensions are written into out.shape, so that a larger
      // rank is never written there.
      if (!status && rank > 8) {
        fn<void (*)(OrtTypeInfo*)>(api, kReleaseTensorTypeAndShapeInfo)(shape);
        writeError(error, error_size, "output %s has %zu dimensions, more than 8", output_names[copied], rank);
        outputsCopied = false;
        break;
      }
      if (!status) status = fn<OrtStatus* (*)(const OrtTypeInfo*, int64_t*, size_t)>(api, kGetDimensions)(shape, out.shape, rank);
      fn<void (*)(OrtTypeInfo*)>(api, kReleaseTensorTypeAndShapeInfo)(shape);
      if (failed(api, status, error, error_size)) {
        outputsCopied = false;
        break;
      }
      void* data = nullptr;
      if (failed(api, fn<OrtStatus* (*)(OrtValue*, void**)>(api, kGetTensorMutableData)(produced[copied], &data), error,
                 error_size)) {
        outputsCopied = false;
        break;
      }
      // An empty output still gets one byte, so a null result means only that memory ran out.
      out.data = static_cast<float*>(malloc(elements > 0 ? elements * sizeof(float) : 1));
      if (!out.data) {
        writeError(error, error_size, "out of memory");
        outputsCopied = false;
        break;
      }
      // The data belongs to the runtime's value, which is released below, so the caller needs a
      // copy.
      if (elements > 0) memcpy(out.data, data, elements * sizeof(float));
      out.count = elements;
      out.rank = rank;
    }
    if (!outputsCopied) {
      // Outputs copied before the failure are freed as well, so the caller gets either all of them
      // or none.
      for (size_t i = 0; i < output_count; ++i) ks_output_free(&outputs[i]);
      break;
    }
    result = 0;
  } while (false);

  if (values) {
    // Releasing an input value frees only the runtime's wrapper; the data stays with the caller.
    for (size_t i = 0; i < input_count; ++i) {
      if (values[i]) releaseValue(values[i]);
    }
  }
  if (produced) {
    for (size_t i = 0; i < output_count; ++i) {
      if (produced[i]) releaseValue(produced[i]);
    }
  }
  free(values);
  free(names);
  free(produced);
  return result;
}

extern "C" void ks_output_free(ks_output* output) {
  if (!output) return;
  // free accepts null, and the reset that follows makes a second call on the same output harmless.
  free(output->data);
  *output = ks_output{};
}

// Releases in the same order as the failure path of ks_open. No run may still be using the model,
// since its session is destroyed here.
extern "C" void ks_close(ks_model* model) {
  if (!model) return;
  const Slot* api = model->api;
  if (model->session) fn<void (*)(OrtSession*)>(api, kReleaseSession)(model->session);
  if (model->memory) fn<void (*)(OrtMemoryInfo*)>(api, kReleaseMemoryInfo)(model->memory);
  if (model->env) fn<void (*)(OrtEnv*)>(api, kReleaseEnv)(model->env);
  dlclose(model->library);
  free(model);
}
