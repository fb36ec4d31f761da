# What the tracking suites read of the runtime's state: SWIG's tracking Hash and an object's heap address.
require_relative "helper"
require "json"
require "objspace"
require "velquinWrp"
require "velquinCross"

module TrackingProbes
  def trackings = SWIG.instance_variable_get(:@__trackings__)
  def address_of(object) = Integer(ObjectSpace.dump(object)[/"address":"(0x\h+)"/, 1])
end
