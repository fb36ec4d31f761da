# Loaded by YARD (.yardopts): the stubs link README sections the way rdoc and ri read them,
# {text}[rdoc-ref:README.md@Heading]; YARD leaves such links as they are, so they are pointed at its own
# page of that file here, where the heading's anchor has the same name.
module VelquinWrpRdocRefs
  def htmlify(text, markup = options.markup)
    super.gsub(/href="rdoc-ref:([^"@]+)@([^"]*)"/) do
      name = Regexp.last_match(1)
      file = Array(options.files).find { |f| f.filename == name } || YARD::CodeObjects::ExtraFileObject.new(name, "")
      %(href="#{url_for_file(file)}#label-#{Regexp.last_match(2)}")
    end
  end
end
YARD::Templates::Helpers::HtmlHelper.prepend(VelquinWrpRdocRefs)
