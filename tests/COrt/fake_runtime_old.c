/* A shared library with the runtime's entry symbol that serves no table version we ask for,
   as a runtime older than the one we need would. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
  const void* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)(void);
} Base;

static const void* get_api(uint32_t version) {
  (void)version;
  return NULL;
}
static const char* version_string(void) { return "1.0.0"; }
static const Base base = {get_api, version_string};

const Base* OrtGetApiBase(void) { return &base; }
