# TestIF in plain Ruby: the same methods with no native code, for scale.
class RubyTestIF
  def plus_int(a, b)
    raise TypeError, "Expected Integer" unless Integer === a && Integer === b

    a + b
  end

  def plus_char(a, b) = a + b
end
