// Freeing the runtime's own memory at process exit, where the interpreter frees its own (exit_free.cpp).
#ifndef VELQUIN_RUNTIME_EXIT_FREE_H
#define VELQUIN_RUNTIME_EXIT_FREE_H

// Called at load: arranges for the runtime's tables to be freed at exit when the interpreter asks
// extensions to free their memory (RUBY_FREE_AT_EXIT=1, Ruby 3.4 and later). Once per process.
void free_tables_at_exit();

#endif
