# frozen_string_literal: true

# Builds the aarch64-linux platform gem of velquinWrp from a cross build, with the root's Ruby and RubyGems:
#   tools/aarch64/ruby tools/aarch64/platform_gem.rb BUILD_LIB_DIR OUT_DIR
# The gem holds the source gem's files, the compiled extension and ring inspector for the one Ruby it was
# built for under lib/velquinWrp/RUBY_ABI/, and in lib/ a loader that refuses every other Ruby with a
# LoadError naming the one it carries. Built with the stand-in, which it carries beside the extension and its
# metadata says.
require "fileutils"
require "rubygems/package"

build_lib, out_dir = ARGV
abort "usage: platform_gem.rb BUILD_LIB_DIR OUT_DIR" unless build_lib && out_dir
top = File.expand_path("../..", __dir__)
abi = RUBY_VERSION[/\A\d+\.\d+/]
platform = Gem::Platform.new("aarch64-linux")

spec = Dir.chdir(top) { Gem::Specification.load("velquinWrp.gemspec") }
stage = File.join(out_dir, "stage")
FileUtils.rm_rf(stage)
spec.files.each do |f|
  FileUtils.mkdir_p(File.join(stage, File.dirname(f)))
  FileUtils.cp(File.join(top, f), File.join(stage, f))
end

# The compiled files, each under the Ruby they were built for.
binaries = { "velquinWrp.so" => "velquinWrp.so", "velquinWrp/ring.so" => "velquinWrp/ring.so",
             "libvelquin.so" => "libvelquin.so" }
binaries.each do |from, to|
  dest = File.join(stage, "lib/velquinWrp", abi, to)
  FileUtils.mkdir_p(File.dirname(dest))
  FileUtils.cp(File.join(build_lib, from), dest)
end

# `require "velquinWrp"` and `require "velquinWrp/ring"` find these loaders first, in lib/.
refusal = "velquinWrp: this #{platform} gem carries the extension for Ruby #{abi} only, " \
          "not for Ruby \#{RUBY_VERSION}; install the source gem instead: gem install velquinWrp --platform ruby"
{ "lib/velquinWrp.rb" => "velquinWrp.so", "lib/velquinWrp/ring.rb" => "velquinWrp/ring.so" }.each do |loader, so|
  File.write(File.join(stage, loader), <<~RUBY)
    # frozen_string_literal: true

    # Loads the compiled #{so} of the platform gem, which was built for Ruby #{abi} alone.
    raise LoadError, "#{refusal}" unless RUBY_VERSION.start_with?("#{abi}.")

    require_relative "#{File.join(loader == 'lib/velquinWrp.rb' ? 'velquinWrp' : '.', abi, so)}"
  RUBY
end

spec.platform = platform
spec.extensions = []
spec.required_ruby_version = "~> #{abi}.0"
spec.files += binaries.values.map { |to| File.join("lib/velquinWrp", abi, to) } +
              %w[lib/velquinWrp.rb lib/velquinWrp/ring.rb]
spec.files = spec.files.uniq.sort
spec.metadata["velquin"] = "stand-in: built with the velquin stand-in for development and tests, " \
                           "not with the velquin library"
spec.summary = "#{spec.summary} (velquin stand-in build, not the velquin library)"
spec.description = "#{spec.description} This #{platform} gem is compiled for Ruby #{abi} only."

FileUtils.mkdir_p(out_dir)
gem = Dir.chdir(stage) { File.expand_path(Gem::Package.build(spec), stage) }
FileUtils.mv(gem, out_dir)
puts File.join(out_dir, File.basename(gem))
