# frozen_string_literal: true

# Gem of the velquinWrp extension and its ring inspector, compiled from the repository's sources at install.
# No homepage field: the project has no public page yet.
require_relative "lib/velquinWrp/version"

Gem::Specification.new do |spec|
  spec.name = "velquinWrp"
  spec.version = VelquinWrp::VERSION
  spec.summary = "Ruby binding of the velquin library's TestIF class"
  spec.description = "A native extension wrapping velquin's TestIF, with a read-only inspector of the " \
                     "binding runtime's shared type ring. Links an installed velquin given by " \
                     "--with-velquin-dir (or -include and -lib, or VELQUIN_DIR); a stand-in library is " \
                     "built in only with --enable-velquin-stand-in."
  spec.authors = ["velquinWrp developers"]
  spec.license = "MIT"
  spec.required_ruby_version = ">= 3.1"
  # What gem install cannot fetch: the closed library the extension links.
  spec.requirements << "the velquin library: include/velquin/TestIF.h and lib/libvelquin.so, named at install " \
                       "by --with-velquin-dir=/path/to/velquin (or VELQUIN_DIR); the platform gem finds " \
                       "libvelquin.so through ldconfig or LD_LIBRARY_PATH"
  spec.metadata["rubygems_mfa_required"] = "true"

  # docs/ holds the pages and pictures the README links to, so its links resolve in the installed gem;
  # the documentation stubs beside the sources (*_doc.rb) are never loaded.
  docs = %w[README.md CHANGELOG.md CONTRIBUTING.md SECURITY.md LICENSE docs/object-convention.md] +
         Dir.chdir(__dir__) { Dir["{runtime,binding,ring}/*_doc.rb"].sort }
  spec.files = Dir.chdir(__dir__) do
    (Dir["{runtime,binding}/*.{cpp,h}", "velquin/*.{cpp,h}", "external/velquin/*.h", "sources.txt", "ring/*.{cpp,h}",
         "ext/*/*.rb", "lib/**/*.rb", "sig/*.rbs", "docs/**/*.*", ".document", ".rdoc_options"] +
     docs).uniq.sort
  end
  spec.extensions = ["ext/velquinWrp/extconf.rb", "ext/velquinWrp_ring/extconf.rb"]
  spec.require_paths = ["lib"]
  # rdoc at install reads the documented sources and lib/ (VERSION), never the build output under ext/.
  spec.extra_rdoc_files = docs
  spec.rdoc_options = ["--main", "README.md", "--title", "velquinWrp", "--exclude", "\\A(ext|tmp)/|\\.so\\z"]
end
