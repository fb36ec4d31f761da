// Test and benchmark entry points of the stand-in velquin library (absent from the real one).
#ifndef VELQUIN_TEST_HOOKS_H
#define VELQUIN_TEST_HOOKS_H

#define VELQUIN_C_API extern "C" __attribute__((visibility("default")))

// TestIF objects constructed and not yet destroyed.
VELQUIN_C_API long velquin_live_objects(void);
// The two pointers the last plus_char call on the calling native thread received. Ruby 3.3+ may move
// a non-main Ractor's threads between native threads (M:N), so tests read it on the main Ractor.
VELQUIN_C_API void velquin_last_text_args(const char** first, const char** second);

// What the next TestIF constructor, plus_int or plus_char call throws (once).
enum velquin_throw_kind {
  VELQUIN_THROW_NONE = 0,
  VELQUIN_THROW_BAD_ALLOC = 1,
  VELQUIN_THROW_RUNTIME_ERROR = 2,
  VELQUIN_THROW_INT = 3
};
VELQUIN_C_API void velquin_throw_next(int kind);

// Plain C entry points over TestIF, for foreign-function benchmarks.
VELQUIN_C_API void* velquin_testif_new(void);
VELQUIN_C_API void velquin_testif_delete(void* object);
VELQUIN_C_API int velquin_testif_plus_int(void* object, int a, int b);
VELQUIN_C_API const char* velquin_testif_plus_char(void* object, const char* a, const char* b);

#endif
