# Loaded by YARD (.yardopts): the stubs name README sections the way rdoc links them and ri shows them as
# plain text, README.md@Ractors; YARD leaves such names as text (and {text}[rdoc-ref:README.md@Heading] as a
# dead link), so both are pointed at its own page of that file here, where the heading's anchor has the same
# name.
module VelquinWrpRdocRefs
  def htmlify(text, markup = options.markup)
    html = super.gsub(/href="rdoc-ref:([^"@]+)@([^"]*)"/) do
      %(href="#{velquin_wrp_page_url(Regexp.last_match(1))}#label-#{Regexp.last_match(2)}")
    end
    # Only in text, outside tags and attributes, and only names of the project's files (class pages have no
    # list of the extra files).
    html.gsub(/(?<=[\s>(])([\w\/.-]+\.md)@([\w+-]+)(?=[^<>]*(?:<|\z))/) do
      name, label = Regexp.last_match(1), Regexp.last_match(2)
      next Regexp.last_match(0) unless File.file?(name)
      %(<a href="#{velquin_wrp_page_url(name)}#label-#{label}">#{label.tr("+", " ")} at <code>#{name}</code></a>)
    end
  end

  def velquin_wrp_page_url(name)
    file = Array(options.files).find { |f| f.filename == name } || YARD::CodeObjects::ExtraFileObject.new(name, "")
    url_for_file(file)
  end
end
YARD::Templates::Helpers::HtmlHelper.prepend(VelquinWrpRdocRefs)
