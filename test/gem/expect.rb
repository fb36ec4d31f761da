# Loaded with -r by the gem suites' programs that run outside the repository: one failed expectation ends
# the program with what was expected and what came.
def expect(what, expected, actual)
  return if expected == actual

  warn "#{what}: expected #{expected.inspect}, got #{actual.inspect}"
  exit 1
end
