# Gem of the velquinWrp extension and its ring inspector, compiled from the repository's sources at install.
Gem::Specification.new do |spec|
  spec.name = "velquinWrp"
  spec.version = "0.1.0"
  spec.summary = "Ruby binding of the velquin library's TestIF class"
  spec.description = "A native extension wrapping velquin's TestIF, with a read-only inspector of the " \
                     "binding runtime's shared type ring. Links an installed velquin given by " \
                     "--with-velquin-dir, or builds a stand-in into the extension."
  spec.authors = ["velquinWrp developers"]
  spec.license = "MIT"
  spec.required_ruby_version = ">= 3.1"

  spec.files = Dir.chdir(__dir__) do
    Dir["{runtime,binding}/*.{cpp,h}", "velquin/*.{cpp,h}", "external/velquin/*.h", "sources.txt", "ring/*.cpp",
        "ext/*/extconf.rb", "sig/*.rbs", "README*", "LICENSE*"].sort
  end
  spec.extensions = ["ext/velquinWrp/extconf.rb", "ext/velquinWrp_ring/extconf.rb"]
  spec.require_paths = ["lib"]
end
