# frozen_string_literal: true

# Build settings that the extension's and the ring inspector's extconf.rb share (after require "mkmf").

# A build for a platform gem (--enable-velquin-portable), which other machines install without building,
# keeps no folder of this machine in its RUNPATH. Returns whether this build is one.
def velquin_portable
  return false unless enable_config("velquin-portable", false)

  MakeMakefile.send(:remove_const, :RPATHFLAG)
  MakeMakefile.const_set(:RPATHFLAG, "")
  true
end

# Ruby built from source has no -O in its CXXFLAGS.
def velquin_optimize
  $CXXFLAGS << " -O2" unless "#{RbConfig::CONFIG['CXXFLAGS']} #{$CXXFLAGS}".match?(/(\A|\s)-O/)
end

# Every symbol binds at load: a velquin or interpreter without one fails the require, never a later call.
def velquin_bind_now
  $DLDFLAGS << " -Wl,-z,now"
end
