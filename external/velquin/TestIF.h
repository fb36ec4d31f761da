// Declaration of the velquin library's TestIF class, as the binding compiles against it.
#ifndef VELQUIN_TESTIF_H
#define VELQUIN_TESTIF_H

#define VELQUIN_API __attribute__((visibility("default")))

class VELQUIN_API TestIF {
 public:
  TestIF();
  virtual ~TestIF();

  int plus_int(int a, int b);
  // The result stays valid until the next plus_char call on this object or its destruction.
  const char* plus_char(const char* a, const char* b);

 private:
  TestIF(const TestIF&) = delete;
  TestIF& operator=(const TestIF&) = delete;
  char* text_;
};

#endif
