# frozen_string_literal: true

# require "velquinWrp" on the rake route and from the source gem: the compiled extension beside this file (or
# elsewhere on the load path). The extension finds libvelquin.so in the velquin folder it was built against;
# when that folder has moved or gone, the loader's bare "cannot open shared object file" becomes a LoadError
# that says what to do. The platform gem has a loader of its own in this file's place. Only locals: it
# defines no name.
begin
  require "velquinWrp.so"
rescue LoadError => e
  raise unless e.message.include?("libvelquin.so")

  version = File.read(File.join(__dir__, "velquinWrp/version.rb"))[/VERSION = "([^"]+)"/, 1]
  raise LoadError, <<~TEXT.chomp
    velquinWrp: the velquin library libvelquin.so, which velquinWrp was built against, cannot be loaded
    (#{e.message}). Its folder has moved or gone: rebuild velquinWrp against the folder it is in now,
      gem install ./velquinWrp-#{version}.gem -- --with-velquin-dir=/path/to/velquin
    (with Bundler: bundle config set build.velquinWrp --with-velquin-dir=/path/to/velquin, then
    bundle pristine velquinWrp), or put its lib folder into LD_LIBRARY_PATH.
  TEXT
end
