// Status codes of runtime operations and the flags their callers pass: the contract every runtime
// function that can fail keeps (a status, never a raise of its own).
#ifndef VELQUIN_RUNTIME_STATUS_H
#define VELQUIN_RUNTIME_STATUS_H

// Results of runtime operations; 0 and above is success.
enum status_code {
  ST_OK = 0,
  ST_ERROR = -1,
  ST_IO_ERROR = -2,
  ST_RUNTIME_ERROR = -3,
  ST_INDEX_ERROR = -4,
  ST_TYPE_ERROR = -5,
  ST_DIVISION_BY_ZERO = -6,
  ST_RANGE_ERROR = -7,
  ST_SYNTAX_ERROR = -8,
  ST_VALUE_ERROR = -9,
  ST_SYSTEM_ERROR = -10,
  ST_ATTRIBUTE_ERROR = -11,
  ST_MEMORY_ERROR = -12,
  ST_NULL_REFERENCE = -13,
  ST_OBJECT_DELETED = -100,
};

inline bool status_ok(int status) { return status >= 0; }

// Ownership flags (bit 1 of the flags argument).
enum { PTR_OWN = 1 };     // wrap_pointer: the wrapper frees the pointer with the binding's destroy
enum { PTR_DISOWN = 1 };  // unwrap_pointer: the wrapper stops freeing the pointer

// Text conversion markers.
enum { ALLOC_BORROWED = 0, ALLOC_COPIED = 512 };

#endif
