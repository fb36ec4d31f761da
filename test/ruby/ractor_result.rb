# A Ractor's result on every Ruby: `value` where it exists (4.0 removed `take`), `take` before it.
# Plain Ruby with no other require, so that child interpreters load it with -r as well.
module RactorResult
  TAKE = Ractor.method_defined?(:value) ? :value : :take

  module_function

  def of(ractor) = ractor.public_send(TAKE)
end
