# What a call on VelquinWrp::TestIF should give, worked out from the Ruby values alone.
require "objspace"

module VelquinModel
  INT = -2**31..2**31 - 1
  LONG = -2**63..2**63 - 1
  INSPECT_LIMIT = 30
  TESTIF_TAG = "_p_TestIF"

  # A normal return; `live` says whether a returned wrapper holds a native object.
  Result = Struct.new(:value, :live)
  # A raise: the class by name (ObjectPreviouslyDeleted exists only once raised) and the exact message.
  Failure = Struct.new(:class_name, :message)

  # What the stand-in throws when armed, and what the binding turns it into.
  THROWN = {
    bad_alloc: Failure.new("NoMemoryError", "failed to allocate memory"),
    runtime_error: Failure.new("RuntimeError", "velquin test failure: 100% planned"),
    int: Failure.new("RuntimeError", "unknown C++ exception from velquin"),
  }.freeze

  # A case the model does not cover; the generator must not produce it.
  class Unmodelled < StandardError; end

  KERNEL_CLASS = Kernel.instance_method(:class)
  MODULE_TO_S = Module.instance_method(:to_s)
  IVAR_GET = Kernel.instance_method(:instance_variable_get)

  module_function

  # rb_obj_classname: the path of the first non-singleton class, whatever the class says of itself.
  def classname(value)
    klass = Kernel === value ? KERNEL_CLASS.bind_call(value) : (class << value; self; end).superclass
    MODULE_TO_S.bind_call(klass)
  end

  # rb_inspect: the inspect method, private ones included; a raise is the outcome of the call.
  # Without any inspect to call (and no method_missing of its own), Kernel's default form.
  def inspection(value)
    if inspect_missing?(value)
      return Kernel.instance_method(:to_s).bind_call(value)
    end
    text = value.__send__(:inspect)
    text = text.to_s unless String === text
    resenc = Encoding.default_internal || Encoding.default_external
    if !text.ascii_only? && text.encoding != resenc
      raise Unmodelled, "the interpreter would escape this inspection"
    end
    text
  rescue Unmodelled
    raise
  rescue Exception => e # whatever inspect raises, the call raises too
    Failure.new(e.class.name, e.message)
  end

  def inspect_missing?(value)
    return !Kernel.instance_method(:respond_to?).bind_call(value, :inspect, true) if Kernel === value
    klass = (class << value; self; end)
    !klass.method_defined?(:inspect) && !klass.private_method_defined?(:inspect) &&
      klass.instance_method(:method_missing).owner == BasicObject
  end

  # The argument-error message; it takes the inspection's encoding where it is valid there (else it is
  # binary), and the cut counts bytes.
  def argument_failure(class_name, argn, type, value, method)
    inspected = inspection(value)
    return inspected if inspected.is_a?(Failure)
    shown = inspected.b
    shown = shown.byteslice(0, INSPECT_LIMIT) + "..." if shown.bytesize > INSPECT_LIMIT
    text = "Expected argument #{argn} of type #{type}, but got ".b + classname(value).b + " ".b + shown +
           "\n\tin SWIG method '#{method}'".b
    text.force_encoding(inspected.encoding) if inspected.encoding.ascii_compatible?
    text.force_encoding(Encoding::BINARY) unless text.valid_encoding?
    Failure.new(class_name, text)
  end

  def arity_failure(given, expected) = Failure.new("ArgumentError", "wrong # of arguments(#{given} for #{expected})")

  # T_DATA, asked of the object space rather than guessed from the class.
  def data_object?(value)
    return false if [NilClass, TrueClass, FalseClass, Integer, Float, Symbol].any? { |klass| klass === value }
    ObjectSpace.dump(value).match?(/\A\{"address":"0x\h+", "type":"DATA"/)
  end

  # plus_int's view of one argument: the int, or the failure.
  def int_argument(value, argn)
    if Integer === value
      return value if INT.cover?(value)
      return argument_failure("RangeError", argn, "int", value, "plus_int") if LONG.cover?(value)
    end
    argument_failure("TypeError", argn, "int", value, "plus_int")
  end

  # plus_char's view of one argument: the text the library reads (nil for null), or the failure.
  # pointer_texts maps SWIG::TYPE_p_char objects (by identity) to the text they point at.
  # Class tests on the value's side keep BasicObject instances, which lack Kernel, workable.
  def text_argument(value, argn, pointer_texts)
    return nil if NilClass === value
    if String === value
      bytes = value.b
      return bytes.byteslice(0, bytes.index("\0") || bytes.bytesize)
    end
    return argument_failure("TypeError", argn, "char const *", value, "plus_char") unless data_object?(value)
    tag = IVAR_GET.bind_call(value, :@__swigtype__)
    return argument_failure("TypeError", argn, "char const *", value, "plus_char") if tag.nil?
    raise Unmodelled, "a tag that is not a String" unless String === tag
    # The tag is only a copy of the native type's name: it must be that name over its whole length, and
    # the object must be a char pointer in fact (anything else tagged as one is refused).
    return argument_failure("TypeError", argn, "char const *", value, "plus_char") unless tag.b == "_p_char"
    pointer_texts.fetch(value) do
      raise Unmodelled, "a char pointer the model was not told of" if classname(value) == "SWIG::TYPE_p_char"
      return argument_failure("TypeError", argn, "char const *", value, "plus_char")
    end.b
  end

  # The stand-in's plus_int: 32-bit wrap-around.
  def wrapped_sum(a, b) = ((a + b + 2**31) % 2**32) - 2**31

  # The library, as the calls see it: an armed throw fires on the next call that reaches it.
  class Library
    attr_reader :armed

    def initialize
      @armed = nil
    end

    def arm(kind)
      @armed = kind == :none ? nil : kind
    end

    # The outcome of reaching the library: the armed failure (once) or the given result.
    def reach(result)
      return result unless @armed
      failure = THROWN.fetch(@armed)
      @armed = nil
      failure
    end
  end

  # Receiver steps shared by both methods: the count, then a live receiver.
  def receiver_failure(receiver, live, argc, method)
    return arity_failure(argc, 2) unless argc == 2
    return argument_failure("ObjectPreviouslyDeleted", 0, "TestIF *", receiver, method) unless live
    nil
  end

  def plus_int(library, receiver, live, args)
    failure = receiver_failure(receiver, live, args.size, "plus_int")
    return failure if failure
    a = int_argument(args[0], 1)
    return a if a.is_a?(Failure)
    b = int_argument(args[1], 2)
    return b if b.is_a?(Failure)
    library.reach(Result.new(wrapped_sum(a, b)))
  end

  def plus_char(library, receiver, live, args, pointer_texts)
    failure = receiver_failure(receiver, live, args.size, "plus_char")
    return failure if failure
    a = text_argument(args[0], 1, pointer_texts)
    return a if a.is_a?(Failure)
    b = text_argument(args[1], 2, pointer_texts)
    return b if b.is_a?(Failure)
    library.reach(Result.new(a.nil? && b.nil? ? nil : a.to_s + b.to_s))
  end

  # TestIF's initialize: the count, then the constructor; the receiver is live afterwards.
  def initialize_call(library, argc)
    return arity_failure(argc, 0) unless argc.zero?
    library.reach(Result.new(:self, true))
  end
end
